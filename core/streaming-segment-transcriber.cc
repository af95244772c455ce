/*
 * Turns the audio of one speech line into text by feeding it to a streaming model and decoding
 * greedily. The encoder's progress lives in the line's own state object, so it carries over
 * between requests, while the decoder restarts on each one and may revise earlier words. Create
 * the state with new_line_state() and pass the same object to each transcribe() call for that
 * line.
 */
#include "core/streaming-segment-transcriber.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/error-context.h"
#include "core/first-largest.h"
#include "core/quillvane-utils/logger.h"
#include "core/text-sanitizer.h"

namespace quillvane {
namespace {

constexpr int kMaxStreamingTokens = 256;
constexpr float kSampleRate = 16000.0f;

}  // namespace

StreamingSegmentTranscriber::StreamingSegmentTranscriber(std::unique_ptr<QuillvaneStreamingModel> model,
                                                         float max_tokens_per_second, bool log_output_text)
    : model_(std::move(model)), max_tokens_per_second_(max_tokens_per_second), log_output_text_(log_output_text) {}

std::unique_ptr<LineTranscriptionState> StreamingSegmentTranscriber::new_line_state() const {
  return std::make_unique<StreamingLineState>(model_->config());
}

std::string StreamingSegmentTranscriber::transcribe(const float* audio, size_t count, bool is_final,
                                                    LineTranscriptionState* state) {
  // The cast gives null both for a null pointer and for a state made by another kind of
  // transcriber, so one test rejects both.
  auto* line = dynamic_cast<StreamingLineState*>(state);
  if (line == nullptr) throw std::invalid_argument("Streaming transcription needs the line's streaming state");
  if (count == 0) return {};
  line->line.feed(*model_, audio, count, is_final);
  // Nothing is encoded yet, for example when a first, non-final request holds less than one 80 ms
  // chunk (1280 samples). Decoding would have no audio to work from.
  if (line->line.state.memory_len == 0) return {};

  const std::string text = model_->tokens_to_text(decode_tokens(line->line.state, count));
  if (log_output_text_) QV_LOG("Streaming model transcribed text: '%s'", text.c_str());
  return sanitize_text(text.c_str());
}

// Greedy decoding from an empty self-attention cache. A failed step raises "Failed to
// decode: <reason>": the line's text is not cut short silently.
std::vector<int64_t> StreamingSegmentTranscriber::decode_tokens(QuillvaneStreamingState& state, size_t count) {
  const QuillvaneStreamingConfig& config = model_->config();
  model_->decoder_reset(&state);
  // The budget rounds up: 48000 samples are 3 s, and at 6.5 tokens per second 19.5 becomes 20. For
  // 60 s the 390 tokens are cut to the cap of 256. A zero rate gives no steps, leaving bos_id
  // alone in the result.
  const int budget = static_cast<int>(std::ceil(static_cast<float>(count) / kSampleRate * max_tokens_per_second_));
  const int limit = std::min(budget, kMaxStreamingTokens);
  std::vector<int64_t> tokens{config.bos_id};
  // A negative vocab_size would turn into a huge size_t, so it is raised to 0 before the cast.
  std::vector<float> scores(static_cast<size_t>(std::max(config.vocab_size, 0)));
  int64_t input = config.bos_id;
  for (int decoded = 0; budget > 0 && decoded < limit; ++decoded) {
    with_error_context("Failed to decode",
                       [&] { model_->decode_step(&state, static_cast<int32_t>(input), scores.data()); });
    input = first_largest(scores.data(), scores.size());
    tokens.push_back(input);
    // eos_id is already in the list when the loop stops, so tokens_to_text receives bos_id and,
    // unless the budget ran out first, eos_id too.
    if (input == config.eos_id) break;
  }
  return tokens;
}

}  // namespace quillvane
