// The only code of the binding that calls the engine's C interface. Stateless: one shared
// instance serves every transcriber and stream. Each operation forwards to one C function,
// throws QuillvaneError for a negative result, and copies any returned transcript.
#ifndef QUILLVANE_VOICE_QUILLVANE_API_H
#define QUILLVANE_VOICE_QUILLVANE_API_H

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "binding-types.h"
#include "transcript.h"

namespace QuillvaneVoice {

class QuillvaneAPI {
 public:
  static const QuillvaneAPI& shared();

  // A result of 0 or more is returned unchanged; a negative one is thrown
  // (QuillvaneError::fromResult).
  static int32_t check(int32_t result);

  int32_t getVersion() const;
  // The engine's text for a result code.
  std::string errorToString(int32_t code) const;

  // Returns the engine's raw result (a handle, or a negative code that the caller maps):
  // the load reports its failures with a message of its own.
  int32_t loadTranscriberFromFiles(const std::string& path, ModelArch modelArch,
                                   const std::vector<TranscriberOption>& options) const;
  // The engine ignores handles that are unknown or already freed.
  void freeTranscriber(int32_t transcriber) const noexcept;

  Transcript transcribeWithoutStreaming(int32_t transcriber, std::span<const float> audio, int32_t sampleRate,
                                        uint32_t flags) const;
  int32_t createStream(int32_t transcriber, uint32_t flags) const;
  void freeStream(int32_t transcriber, int32_t stream) const;
  void startStream(int32_t transcriber, int32_t stream) const;
  void stopStream(int32_t transcriber, int32_t stream) const;
  void addAudioToStream(int32_t transcriber, int32_t stream, std::span<const float> audio, int32_t sampleRate,
                        uint32_t flags) const;
  Transcript transcribeStream(int32_t transcriber, int32_t stream, uint32_t flags) const;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_QUILLVANE_API_H
