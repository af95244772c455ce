#include "core/non-streaming-segment-transcriber.h"

#include <stdexcept>
#include <string>

#include "core/quillvane-utils/logger.h"
#include "core/text-sanitizer.h"

namespace quillvane {

NonStreamingSegmentTranscriber::NonStreamingSegmentTranscriber(std::unique_ptr<QuillvaneModel> model,
                                                               bool log_output_text)
    : model_(std::move(model)), log_output_text_(log_output_text) {}

std::string NonStreamingSegmentTranscriber::transcribe(const float* audio, size_t count, bool /*is_final*/,
                                                       LineTranscriptionState* /*state*/) {
  std::lock_guard<std::mutex> lock(model_mutex_);
  char* text = nullptr;
  const int result = model_->transcribe(audio, count, &text);
  if (result != 0) throw std::runtime_error("Failed to transcribe: " + std::to_string(result));
  if (log_output_text_) QV_LOG("Transcribed text: '%s'", text);
  return sanitize_text(text);
}

}  // namespace quillvane
