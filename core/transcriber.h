// The engine object behind a transcriber handle.
#ifndef QUILLVANE_TRANSCRIBER_H
#define QUILLVANE_TRANSCRIBER_H

#include <cstdint>

#include "core/quillvane-c-api.h"
#include "core/transcriber-options.h"

namespace quillvane {

class Transcriber {
 public:
  // Loads the models named by the options; raises std::runtime_error on failure.
  explicit Transcriber(const TranscriberOptions& options);

  int32_t create_stream();
  void free_stream(int32_t id);
  void start_stream(int32_t id);
  void stop_stream(int32_t id);
  void add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate);
  void transcribe_stream(int32_t id, uint32_t flags, transcript_t** out);
  void transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate, uint32_t flags,
                                    transcript_t** out);

 private:
  void load_from_files(const char* path, uint32_t model_arch);

  TranscriberOptions options;
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_H
