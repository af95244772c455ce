// Segment transcription with the non-streaming model: the whole segment goes through the
// encoder-decoder model at every request; nothing is kept between requests.
#ifndef QUILLVANE_NON_STREAMING_SEGMENT_TRANSCRIBER_H
#define QUILLVANE_NON_STREAMING_SEGMENT_TRANSCRIBER_H

#include <memory>
#include <mutex>

#include "core/quillvane-model.h"
#include "core/segment-transcriber.h"

namespace quillvane {

class NonStreamingSegmentTranscriber : public SegmentTranscriber {
 public:
  NonStreamingSegmentTranscriber(std::unique_ptr<QuillvaneModel> model, bool log_output_text);

  std::unique_ptr<LineTranscriptionState> new_line_state() const override { return nullptr; }
  // Raises "Failed to transcribe: <reason>" when the model fails.
  std::string transcribe(const float* audio, size_t count, bool is_final, LineTranscriptionState* state) override;

 private:
  const std::unique_ptr<QuillvaneModel> model_;
  std::mutex model_mutex_;  // the model and its result text serve one call at a time
  const bool log_output_text_;
};

}  // namespace quillvane

#endif  // QUILLVANE_NON_STREAMING_SEGMENT_TRANSCRIBER_H
