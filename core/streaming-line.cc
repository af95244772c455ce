#include "core/streaming-line.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/error-context.h"

namespace quillvane {

void StreamingLine::feed(QuillvaneStreamingModel& model, const float* audio, size_t count, bool is_final) {
  if (samples_fed >= count && !is_final) return;
  for (; samples_fed + kChunkSamples <= count; samples_fed += kChunkSamples) {
    with_error_context("Failed to process audio chunk",
                       [&] { model.process_audio_chunk(&state, audio + samples_fed, kChunkSamples); });
  }
  if (is_final) {
    const size_t end = (count + kFinalSilenceSamples + kChunkSamples - 1) / kChunkSamples * kChunkSamples;
    std::vector<float> chunk(kChunkSamples);
    for (; samples_fed < end; samples_fed += kChunkSamples) {
      const size_t real = samples_fed < count ? count - samples_fed : 0;  // less than a chunk
      if (real > 0) std::copy_n(audio + samples_fed, real, chunk.begin());
      std::fill(chunk.begin() + static_cast<std::ptrdiff_t>(real), chunk.end(), 0.0f);
      with_error_context("Failed to process audio chunk",
                         [&] { model.process_audio_chunk(&state, chunk.data(), kChunkSamples); });
    }
  }
  with_error_context("Failed to encode", [&] { model.encode(&state, is_final); });
}

}  // namespace quillvane
