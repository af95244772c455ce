// Segment transcription: the text of one speech segment, from the non-streaming model
// (whole segment every time) or from the streaming model (only new audio is encoded).
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "core/quillvane-utils/debug-utils.h"
#include "core/text-sanitizer.h"
#include "core/transcriber.h"

namespace quillvane {
namespace {

// Open lines whose streaming state is kept; lines of one transcriber being transcribed at
// once are a few per stream.
constexpr size_t kMaxStreamingLines = 64;
constexpr int kMaxStreamingTokens = 256;
constexpr float kSampleRate = 16000.0f;

[[noreturn]] void raise(const char* what, int code) { throw std::runtime_error(what + std::to_string(code)); }

// Position of the first largest score; 0 for fewer than two scores.
int64_t argmax(const std::vector<float>& scores) {
  if (scores.size() < 2) return 0;
  return std::max_element(scores.begin(), scores.end()) - scores.begin();
}

}  // namespace

std::optional<std::string> Transcriber::transcribe_segment(const VoiceActivitySegment& segment, uint64_t line_id) {
  if (segment_hook_for_testing) segment_hook_for_testing(segment);
  if (streaming_model) {
    return transcribe_segment_with_streaming_model(segment.audio.data(), segment.audio.size(), line_id,
                                                   segment.is_complete);
  }
  if (model) return transcribe_whole_segment(segment.audio.data(), segment.audio.size());
  return std::nullopt;
}

std::string Transcriber::transcribe_whole_segment(const float* audio, size_t count) {
  std::lock_guard<std::mutex> lock(model_mutex);
  if (!model) return {};
  char* text = nullptr;
  const int result = model->transcribe(audio, count, &text);
  if (result != 0) {
    QV_LOG("Failed to transcribe: %d", result);
    raise("Failed to transcribe: ", result);
  }
  if (options.log_output_text) QV_LOG("Transcribed text: '%s'", text);
  return sanitize_text(text);
}

std::string Transcriber::transcribe_segment_with_streaming_model(const float* audio, size_t count, uint64_t line_id,
                                                                 bool is_final) {
  std::lock_guard<std::mutex> lock(streaming_mutex);
  if (count == 0 || !streaming_model) return {};
  StreamingLine& line = streaming_line(line_id);
  line.feed(*streaming_model, audio, count, is_final);
  if (line.state.memory_len == 0) {
    if (is_final) streaming_lines.erase(line_id);
    return {};
  }
  const std::string text = streaming_model->tokens_to_text(decode_streaming_tokens(line.state, count));
  if (is_final) streaming_lines.erase(line_id);
  if (options.log_output_text) QV_LOG("Streaming model transcribed text: '%s'", text.c_str());
  return sanitize_text(text.c_str());
}

// The state of a line, made on its first request. Lines that never get a final request
// (a stream freed or restarted while one was open) are dropped oldest first.
StreamingLine& Transcriber::streaming_line(uint64_t line_id) {
  auto found = streaming_lines.find(line_id);
  if (found != streaming_lines.end()) return *found->second;
  if (streaming_lines.size() >= kMaxStreamingLines) streaming_lines.erase(streaming_lines.begin());
  return *streaming_lines.emplace(line_id, std::make_unique<StreamingLine>(streaming_model->config())).first->second;
}

// Greedy decoding from an empty self-attention cache; a failed step ends the decoding
// with the tokens found so far.
std::vector<int64_t> Transcriber::decode_streaming_tokens(QuillvaneStreamingState& state, size_t count) {
  const QuillvaneStreamingConfig& config = streaming_model->config();
  streaming_model->decoder_reset(&state);
  const int budget =
      static_cast<int>(std::ceil(static_cast<float>(count) / kSampleRate * options.max_tokens_per_second));
  const int limit = std::min(budget, kMaxStreamingTokens);
  std::vector<int64_t> tokens{config.bos_id};
  std::vector<float> scores(static_cast<size_t>(std::max(config.vocab_size, 0)));
  int64_t input = config.bos_id;
  for (int decoded = 0; budget > 0 && decoded < limit; ++decoded) {
    if (streaming_model->decode_step(&state, static_cast<int32_t>(input), scores.data()) != 0) break;
    input = argmax(scores);
    tokens.push_back(input);
    if (input == config.eos_id) break;
  }
  return tokens;
}

}  // namespace quillvane
