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

constexpr size_t kChunkSamples = 1280;  // 80 ms at 16 kHz: the streaming frontend's chunk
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
  size_t new_samples = count;
  if (line_id == streaming_line_id) {
    new_samples = count > streaming_samples_fed ? count - streaming_samples_fed : 0;
  } else {
    streaming_state.reset(streaming_model->config());
    streaming_line_id = line_id;
    streaming_samples_fed = 0;
  }
  feed_streaming_model(audio, count, new_samples, is_final);
  if (streaming_state.memory_len == 0) return {};

  const std::string text = streaming_model->tokens_to_text(decode_streaming_tokens(count));
  if (options.log_output_text) QV_LOG("Streaming model transcribed text: '%s'", text.c_str());
  return sanitize_text(text.c_str());
}

// Feeds the whole chunks of the not yet fed audio and encodes. A completed segment is
// also encoded when no audio is left to feed, so that the look-ahead frames held back by
// the previous request are emitted.
void Transcriber::feed_streaming_model(const float* audio, size_t count, size_t new_samples, bool is_final) {
  if (streaming_samples_fed >= count && !is_final) return;
  const size_t chunks = new_samples / kChunkSamples;
  for (size_t i = 0; i < chunks; ++i) {
    const float* chunk = audio + streaming_samples_fed + i * kChunkSamples;
    const int result = streaming_model->process_audio_chunk(&streaming_state, chunk, kChunkSamples, nullptr);
    if (result != 0) {
      QV_LOG("Failed to process audio chunk: %d", result);
      raise("Failed to process audio chunk: ", result);
    }
  }
  int new_frames = 0;
  const int result = streaming_model->encode(&streaming_state, is_final, &new_frames);
  if (result != 0) {
    QV_LOG("Failed to encode: %d", result);
    raise("Failed to encode: ", result);
  }
  streaming_samples_fed += chunks * kChunkSamples;
}

// Greedy decoding from an empty self-attention cache; a failed step ends the decoding
// with the tokens found so far.
std::vector<int64_t> Transcriber::decode_streaming_tokens(size_t count) {
  const QuillvaneStreamingConfig& config = streaming_model->config();
  streaming_model->decoder_reset(&streaming_state);
  const int budget = static_cast<int>(std::ceil(static_cast<float>(count) / kSampleRate * options.max_tokens_per_second));
  const int limit = std::min(budget, kMaxStreamingTokens);
  std::vector<int64_t> tokens{config.bos_id};
  std::vector<float> scores(static_cast<size_t>(std::max(config.vocab_size, 0)));
  int64_t input = config.bos_id;
  for (int decoded = 0; budget > 0 && decoded < limit; ++decoded) {
    if (streaming_model->decode_step(&streaming_state, static_cast<int32_t>(input), scores.data()) != 0) break;
    input = argmax(scores);
    tokens.push_back(input);
    if (input == config.eos_id) break;
  }
  return tokens;
}

}  // namespace quillvane
