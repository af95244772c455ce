/*
 * Transcribes a growing segment in two stages that share the runner's members. Feeding turns
 * samples into features, and encoding turns the features that are ready into rows of memory; both
 * continue from where the last call stopped. Decoding starts afresh on each request, reading the
 * whole memory through cross keys and values that are rebuilt after the memory has grown. A
 * request therefore calls feed, encode and decode in that order, with the same audio start and a
 * growing count.
 */
#include "tests/tools/kit-streaming-runner.h"

#include <algorithm>
#include <cmath>

namespace quillvane_test {

namespace {

constexpr size_t kChunk = 1280;
constexpr size_t kCarry = 79;
// Takes effect only for long segments: at 6.5 tokens per second, 256 tokens are reached after
// about 39 s.
constexpr int kTokenCap = 256;

// Names and values pair up by position, so each caller must list both in the same order.
std::vector<Ort::Value> run(KitModel& model, const std::vector<const char*>& input_names,
                            std::vector<Ort::Value>& inputs, const std::vector<const char*>& output_names) {
  return model.session.Run(Ort::RunOptions{nullptr}, input_names.data(), inputs.data(), inputs.size(),
                           output_names.data(), output_names.size());
}

// The destination's size sets how much is copied, so it must be resized to the tensor's element
// count beforehand.
template <typename T>
void copy_out(const Ort::Value& value, std::vector<T>& into) {
  const T* data = value.GetTensorData<T>();
  std::copy(data, data + into.size(), into.begin());
}

}  // namespace

StreamingRunner::StreamingRunner(const std::string& directory)
    : config_text_(read_text(directory + "/streaming_config.json")) {
  encoder_dim_ = config("encoder_dim");
  decoder_dim_ = config("decoder_dim");
  depth_ = config("depth");
  nheads_ = config("nheads");
  head_dim_ = config("head_dim");
  vocab_size_ = config("vocab_size");
  lookahead_ = config("total_lookahead");
  frontend_ = std::make_unique<KitModel>(directory + "/frontend.ort", true);
  encoder_ = std::make_unique<KitModel>(directory + "/encoder.ort", true);
  adapter_ = std::make_unique<KitModel>(directory + "/adapter.ort", true);
  cross_kv_ = std::make_unique<KitModel>(directory + "/cross_kv.ort", true);
  decoder_ = std::make_unique<KitModel>(directory + "/decoder_kv.ort", true);
  sample_buffer_.assign(kCarry, 0.0f);
  conv1_.assign(static_cast<size_t>(config("d_model_frontend")) * 4, 0.0f);
  conv2_.assign(static_cast<size_t>(config("c1")) * 4, 0.0f);
}

// `count` is the segment's length from its start, not the number of new samples, and must not
// shrink between calls. With 7,000 samples, 5 chunks are fed and 600 samples wait; at 11,800 the
// next 4 chunks start at sample 6,400.
void StreamingRunner::feed(const float* audio, size_t count) {
  size_t chunks = (count - samples_fed_) / kChunk;
  for (size_t i = 0; i < chunks; ++i) process_chunk(audio + samples_fed_ + i * kChunk);
  samples_fed_ += chunks * kChunk;
}

void StreamingRunner::process_chunk(const float* samples) {
  std::vector<float> chunk(samples, samples + kChunk);
  std::vector<Ort::Value> inputs;
  inputs.push_back(tensor(chunk, {1, int64_t(kChunk)}));
  inputs.push_back(tensor(sample_buffer_, {1, int64_t(kCarry)}));
  inputs.push_back(tensor(sample_len_, {1}));
  inputs.push_back(tensor(conv1_, {1, config("d_model_frontend"), 4}));
  inputs.push_back(tensor(conv2_, {1, config("c1"), 4}));
  inputs.push_back(tensor(frame_count_, {1}));
  auto out = run(
      *frontend_, {"audio_chunk", "sample_buffer", "sample_len", "conv1_buffer", "conv2_buffer", "frame_count"}, inputs,
      {"features", "sample_buffer_out", "sample_len_out", "conv1_buffer_out", "conv2_buffer_out", "frame_count_out"});
  auto shape = shape_of(out[0]);
  const float* features = out[0].GetTensorData<float>();
  features_.insert(features_.end(), features, features + shape[1] * shape[2]);
  total_features_ += static_cast<int>(shape[1]);
  // The five state outputs replace the inputs they came from, so the next chunk continues this
  // one; their sizes stay as the constructor set them.
  copy_out(out[1], sample_buffer_);
  copy_out(out[2], sample_len_);
  copy_out(out[3], conv1_);
  copy_out(out[4], conv2_);
  copy_out(out[5], frame_count_);
}

int StreamingRunner::encode(bool is_final) {
  if (total_features_ == 0) return 0;
  // With 120 features, a look-ahead of 8 and 100 already emitted, 112 are stable and 12 are new; a
  // final call releases all 120.
  int stable = is_final ? total_features_ : std::max(0, total_features_ - lookahead_);
  int new_frames = stable - emitted_;
  if (new_frames <= 0) return 0;
  int window_start = std::max(0, emitted_ - 16 * depth_);
  // The window runs to the last feature, not the last stable one, so held-back frames still serve
  // as right context. At depth 2 and 100 emitted it starts at 68, and the new rows start at index
  // 32 of the output.
  int window_size = total_features_ - window_start;
  std::vector<Ort::Value> inputs;
  inputs.push_back(tensor(features_.data() + size_t(window_start) * encoder_dim_, size_t(window_size) * encoder_dim_,
                          {1, window_size, encoder_dim_}));
  auto encoded = run(*encoder_, {"features"}, inputs, {"encoded"});
  int64_t frames = shape_of(encoded[0])[1];
  int start = emitted_ - window_start;
  // Checked before any member changes, so a misaligned output leaves memory and positions as they
  // were.
  if (start + new_frames > frames) return 1;
  const float* data = encoded[0].GetTensorData<float>() + size_t(start) * encoder_dim_;
  std::vector<float> selected(data, data + size_t(new_frames) * encoder_dim_);
  std::vector<Ort::Value> adapter_inputs;
  adapter_inputs.push_back(tensor(selected, {1, new_frames, encoder_dim_}));
  adapter_inputs.push_back(tensor(pos_offset_, {1}));
  auto memory = run(*adapter_, {"encoded", "pos_offset"}, adapter_inputs, {"memory"});
  const float* rows = memory[0].GetTensorData<float>();
  memory_.insert(memory_.end(), rows, rows + size_t(new_frames) * decoder_dim_);
  memory_len_ += new_frames;
  emitted_ = stable;
  pos_offset_[0] += new_frames;
  // Marks the cross keys and values as stale, which makes the next decode rebuild them from the
  // longer memory.
  cross_len_ = 0;
  return 0;
}

void StreamingRunner::compute_cross_kv() {
  std::vector<Ort::Value> inputs;
  inputs.push_back(tensor(memory_, {1, memory_len_, decoder_dim_}));
  auto out = run(*cross_kv_, {"memory"}, inputs, {"k_cross", "v_cross"});
  // Axis 3 of {depth, 1, heads, length, head_dim} is the length. It must be known before the
  // resize, which in turn sizes both copies.
  cross_len_ = static_cast<int>(shape_of(out[0]).at(3));
  k_cross_.resize(size_t(depth_) * cross_len_ * nheads_ * head_dim_);
  v_cross_.resize(k_cross_.size());
  copy_out(out[0], k_cross_);
  copy_out(out[1], v_cross_);
}

int64_t StreamingRunner::decode_step(int64_t token) {
  std::vector<int64_t> ids{token};
  std::vector<Ort::Value> inputs;
  inputs.push_back(tensor(ids, {1, 1}));
  inputs.push_back(tensor(k_self_, {depth_, 1, nheads_, self_len_, head_dim_}));
  inputs.push_back(tensor(v_self_, {depth_, 1, nheads_, self_len_, head_dim_}));
  inputs.push_back(tensor(k_cross_, {depth_, 1, nheads_, cross_len_, head_dim_}));
  inputs.push_back(tensor(v_cross_, {depth_, 1, nheads_, cross_len_, head_dim_}));
  auto out = run(*decoder_, {"token", "k_self", "v_self", "out_k_cross", "out_v_cross"}, inputs,
                 {"logits", "out_k_self", "out_v_self"});
  const float* logits = out[0].GetTensorData<float>();
  // A single token is fed, so the first vocab_size_ scores belong to it.
  int64_t best = std::max_element(logits, logits + vocab_size_) - logits;
  // The length comes from the model's output rather than from a counter, and shapes the self cache
  // inputs of the next step.
  self_len_ = static_cast<int>(shape_of(out[1])[3]);
  k_self_.resize(size_t(depth_) * self_len_ * nheads_ * head_dim_);
  v_self_.resize(k_self_.size());
  copy_out(out[1], k_self_);
  copy_out(out[2], v_self_);
  return best;
}

std::vector<int64_t> StreamingRunner::decode(size_t count, float tokens_per_second) {
  if (memory_len_ == 0) return {};
  if (cross_len_ == 0) compute_cross_kv();
  // A longer memory can change earlier tokens, so no self cache survives from the previous
  // request; the first step passes a cache of length 0.
  k_self_.clear();
  v_self_.clear();
  self_len_ = 0;
  const int bos = config("bos_id"), eos = config("eos_id");
  // Based on the requested samples, including those still waiting for a full chunk: 7,000 samples
  // give 2.84, so 3 tokens after the start token.
  int budget = static_cast<int>(std::ceil(float(count) / 16000.0f * tokens_per_second));
  int limit = std::min(budget, kTokenCap);
  std::vector<int64_t> tokens{bos};
  for (int i = 0; i < limit; ++i) {
    tokens.push_back(decode_step(tokens.back()));
    if (tokens.back() == eos) break;
  }
  return tokens;
}

}  // namespace quillvane_test
