/*
 * Passes a segment to the owned model under a lock and returns its text through sanitize_text;
 * is_final and the line state play no part.
 */
#include "core/non-streaming-segment-transcriber.h"

#include <string>

#include "core/error-context.h"
#include "core/quillvane-utils/logger.h"
#include "core/text-sanitizer.h"

namespace quillvane {

NonStreamingSegmentTranscriber::NonStreamingSegmentTranscriber(std::unique_ptr<QuillvaneModel> model,
                                                               bool log_output_text)
    : model_(std::move(model)), log_output_text_(log_output_text) {}

std::string NonStreamingSegmentTranscriber::transcribe(const float* audio, size_t count, bool /*is_final*/,
                                                       LineTranscriptionState* /*state*/) {
  // Held until the call returns, so the result is in the local string before another thread can
  // run the model.
  std::lock_guard<std::mutex> lock(model_mutex_);
  const std::string text = with_error_context("Failed to transcribe", [&] { return model_->transcribe(audio, count); });
  // Logs the text as it was before sanitize_text.
  if (log_output_text_) QV_LOG("Transcribed text: '%s'", text.c_str());
  return sanitize_text(text.c_str());
}

}  // namespace quillvane
