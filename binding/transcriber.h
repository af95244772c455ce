// A loaded engine transcriber: batch transcription, streams, and a default stream with
// shortcuts for every stream operation.
//
//     QuillvaneVoice::Transcriber transcriber("/path/to/model", ModelArch::mediumStreaming);
//     auto stream = transcriber.createStream(0.5, 0);
//     stream->addListener([](const TranscriptEvent& event) { ... });
//     stream->start();
//     stream->addAudio(samples, 48000);   // events arrive during the calls
//     stream->stop();                     // the final events
//
// Not copyable. One object must not be used from two threads at once.
#ifndef QUILLVANE_VOICE_TRANSCRIBER_H
#define QUILLVANE_VOICE_TRANSCRIBER_H

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding-types.h"
#include "quillvane-api.h"
#include "stream.h"
#include "transcript.h"

namespace QuillvaneVoice {

class TranscriberHandle;

class Transcriber {
 public:
  // Loads the model directory. A failure throws QuillvaneError::custom("Failed to load
  // transcriber: " + the engine's text, code) and leaves nothing to free.
  Transcriber(std::string modelPath, ModelArch modelArch, const std::vector<TranscriberOption>& options = {});
  // Frees the engine transcriber (streams that outlive this object keep it alive until
  // they are gone, unless close() was called), then releases the default stream.
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  // Frees the engine transcriber and all its streams now. Never throws.
  void close() noexcept;

  int32_t getVersion() const;
  int32_t handle() const { return handle_; }
  const std::string& modelPath() const { return modelPath_; }
  ModelArch modelArch() const { return modelArch_; }

  // Transcribes a whole buffer at once; every returned line is complete. Throws.
  Transcript transcribeWithoutStreaming(std::span<const float> audioData, int32_t sampleRate, uint32_t flags = 0);
  // A new stream owned by the caller. Throws.
  std::unique_ptr<Stream> createStream(double updateInterval = 0.5, uint32_t flags = 0);
  // The stream made on first use (update interval 0.5 s) and kept by this transcriber.
  // A failure throws QuillvaneError::custom("Failed to create default stream", -1).
  Stream& getDefaultStream();

  // The default stream's operations (each obtains the default stream first).
  void start();
  void stop();
  void addAudio(std::span<const float> samples, int32_t sampleRate);
  Transcript updateTranscription();
  void addListener(TranscriptEventCallback callback);
  void addListener(std::shared_ptr<TranscriptEventListener> listener);
  void removeListener(const TranscriptEventCallback& callback);
  void removeListener(const std::shared_ptr<TranscriptEventListener>& listener);
  void removeAllListeners();

  // The binding package's resource directory, for callers that look for models next to
  // the package, first match wins:
  //   1. the directory named by the package's bundle identifier ("org.quillvane.QuillvaneVoice")
  //      next to the running executable;
  //   2. the package's data directory under the installation prefix that holds the
  //      binding's library (<prefix>/share/quillvane);
  //   3. that installation prefix itself.
  static std::filesystem::path frameworkBundle();

 private:
  const QuillvaneAPI& api_;
  int32_t handle_ = -1;
  std::string modelPath_;
  ModelArch modelArch_;
  std::unique_ptr<Stream> defaultStream_;
  std::shared_ptr<TranscriberHandle> owner_;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_TRANSCRIBER_H
