// Segment transcription with the streaming model. Each line has its own model state: a
// request feeds only the line's audio not fed before, in whole 80 ms chunks (a shorter
// remainder waits for the next request), encodes, then decodes greedily from scratch with
// a budget of max_tokens_per_second per second of audio, at most 256 tokens.
#ifndef QUILLVANE_STREAMING_SEGMENT_TRANSCRIBER_H
#define QUILLVANE_STREAMING_SEGMENT_TRANSCRIBER_H

#include <cstdint>
#include <memory>
#include <vector>

#include "core/quillvane-streaming-model.h"
#include "core/quillvane-streaming-state.h"
#include "core/segment-transcriber.h"
#include "core/streaming-line.h"

namespace quillvane {

// One line's streaming progress, kept with the line.
class StreamingLineState : public LineTranscriptionState {
 public:
  explicit StreamingLineState(const QuillvaneStreamingConfig& config) : line(config) {}
  StreamingLine line;
};

class StreamingSegmentTranscriber : public SegmentTranscriber {
 public:
  StreamingSegmentTranscriber(std::unique_ptr<QuillvaneStreamingModel> model, float max_tokens_per_second,
                              bool log_output_text);

  std::unique_ptr<LineTranscriptionState> new_line_state() const override;
  // `state` must come from new_line_state(). Raises "Failed to process audio chunk: <code>"
  // or "Failed to encode: <code>" when the model fails; empty text when nothing is encoded.
  std::string transcribe(const float* audio, size_t count, bool is_final, LineTranscriptionState* state) override;

  const QuillvaneStreamingModel& model() const { return *model_; }

 private:
  std::vector<int64_t> decode_tokens(QuillvaneStreamingState& state, size_t count);

  const std::unique_ptr<QuillvaneStreamingModel> model_;  // serialises its own runs
  const float max_tokens_per_second_;
  const bool log_output_text_;
};

}  // namespace quillvane

#endif  // QUILLVANE_STREAMING_SEGMENT_TRANSCRIBER_H
