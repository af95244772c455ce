/*
 * Feeds a line's new audio to the streaming model in whole chunks, then encodes.
 */
#include "core/streaming-line.h"

#include "core/error-context.h"

namespace quillvane {

void StreamingLine::feed(QuillvaneStreamingModel& model, const float* audio, size_t count, bool is_final) {
  if (samples_fed >= count && !is_final) return;
  // With 3000 samples, two chunks go in and samples_fed stops at 2560.
  for (; samples_fed + kChunkSamples <= count; samples_fed += kChunkSamples) {
    with_error_context("Failed to process audio chunk",
                       [&] { model.process_audio_chunk(&state, audio + samples_fed, kChunkSamples); });
  }
  with_error_context("Failed to encode", [&] { model.encode(&state, is_final); });
}

}  // namespace quillvane
