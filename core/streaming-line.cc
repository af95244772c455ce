#include "core/streaming-line.h"

#include <stdexcept>
#include <string>

namespace quillvane {

void StreamingLine::feed(QuillvaneStreamingModel& model, const float* audio, size_t count, bool is_final) {
  if (samples_fed >= count && !is_final) return;
  for (; samples_fed + kChunkSamples <= count; samples_fed += kChunkSamples) {
    const int result = model.process_audio_chunk(&state, audio + samples_fed, kChunkSamples, nullptr);
    if (result != 0) throw std::runtime_error("Failed to process audio chunk: " + std::to_string(result));
  }
  const int result = model.encode(&state, is_final, nullptr);
  if (result != 0) throw std::runtime_error("Failed to encode: " + std::to_string(result));
}

}  // namespace quillvane
