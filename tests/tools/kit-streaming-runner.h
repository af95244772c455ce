// Drives a kit streaming model directory the way the engine does: 1,280-sample chunks through
// the frontend with its carried state, encoder windows of 16 * depth frames of left context
// with the look-ahead frames held back, the adapter at the running position, cross keys and
// values of the whole memory, greedy decoding one token at a time with the self cache.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/tools/kit-ort.h"

namespace quillvane_test {

class StreamingRunner {
 public:
  explicit StreamingRunner(const std::string& directory);

  // Feeds the whole chunks of audio[0, count) not fed before.
  void feed(const float* audio, size_t count);
  // Encodes what the chunks produced; 0, or 1 for a misaligned encoder output.
  int encode(bool is_final);
  // Greedy decoding for a segment of `count` samples: [bos, ...], at most the token limit.
  std::vector<int64_t> decode(size_t count, float tokens_per_second = 6.5f);

  int memory_len() const { return memory_len_; }
  int config(const std::string& key) const { return config_value(config_text_, key); }

 private:
  void process_chunk(const float* samples);
  void compute_cross_kv();
  int64_t decode_step(int64_t token);

  std::string config_text_;
  int encoder_dim_, decoder_dim_, depth_, nheads_, head_dim_, vocab_size_, lookahead_;
  std::unique_ptr<KitModel> frontend_, encoder_, adapter_, cross_kv_, decoder_;
  size_t samples_fed_ = 0;
  std::vector<float> sample_buffer_, conv1_, conv2_, features_, memory_;
  std::vector<int64_t> sample_len_{0}, frame_count_{0}, pos_offset_{0};
  int total_features_ = 0, emitted_ = 0, memory_len_ = 0;
  std::vector<float> k_self_, v_self_, k_cross_, v_cross_;
  int self_len_ = 0, cross_len_ = 0;
};

}  // namespace quillvane_test
