#include "core/streaming-line.h"

#include <algorithm>
#include <cstddef>
#include <vector>

#include "core/error-context.h"

namespace quillvane {

void StreamingLine::feed(QuillvaneStreamingModel& model, const float* audio, size_t count, bool is_final) {
  if (samples_fed >= count && !is_final) return;
  // An open line feeds its whole chunks; a final one also its remainder and closing silence.
  const size_t end = is_final ? (count + kFinalSilenceSamples + kChunkSamples - 1) / kChunkSamples * kChunkSamples
                              : count / kChunkSamples * kChunkSamples;
  std::vector<float> padded;
  for (; samples_fed < end; samples_fed += kChunkSamples) {
    const float* chunk = nullptr;
    if (samples_fed + kChunkSamples <= count) {
      chunk = audio + samples_fed;
    } else {  // past the audio: the rest of the chunk is silence
      const size_t real = samples_fed < count ? count - samples_fed : 0;
      padded.assign(kChunkSamples, 0.0f);
      if (real > 0) std::copy_n(audio + samples_fed, real, padded.begin());
      chunk = padded.data();
    }
    with_error_context("Failed to process audio chunk",
                       [&] { model.process_audio_chunk(&state, chunk, kChunkSamples); });
  }
  with_error_context("Failed to encode", [&] { model.encode(&state, is_final); });
}

}  // namespace quillvane
