// The decoder half of the streaming model: cross-attention keys and values projected once
// per change of the memory, and one decoding step at a time with a self-attention cache.
#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

#include "core/ort-utils/ort-tensor-io.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/quillvane-streaming-model.h"

namespace quillvane {
namespace {

constexpr const char* kCrossKvInputs[] = {"memory"};
constexpr const char* kCrossKvOutputs[] = {"k_cross", "v_cross"};
constexpr const char* kDecoderInputs[] = {"token", "k_self", "v_self", "out_k_cross", "out_v_cross"};
constexpr const char* kDecoderOutputs[] = {"logits", "out_k_self", "out_v_self"};

// Length of a cache of `positions` positions: depth x positions x nheads x head_dim.
size_t cache_size(const QuillvaneStreamingConfig& c, int64_t positions) {
  return static_cast<size_t>(std::max(c.depth, 0)) * static_cast<size_t>(std::max<int64_t>(positions, 0)) *
         static_cast<size_t>(std::max(c.nheads, 0)) * static_cast<size_t>(std::max(c.head_dim, 0));
}

TensorShape cache_shape(const QuillvaneStreamingConfig& c, int64_t positions) {
  return {c.depth, 1, c.nheads, positions, c.head_dim};
}

}  // namespace

// The run writes the keys and values straight into the state's buffers: the cache is
// refilled whenever the memory changed, so allocating and copying it each time would cost
// as much again as the projection's own output. The two tensors over the buffers stay in
// the state for the decoding steps that read them.
void QuillvaneStreamingModel::compute_cross_kv(QuillvaneStreamingState& s) {
  if (cross_kv_session == nullptr) throw std::invalid_argument("The streaming model is not loaded");
  const OrtApi* api = runtime.api();
  const OrtMemoryInfo* info = runtime.memory_info();
  s.cross_kv_valid = false;  // the buffers are overwritten below; a failed run leaves them unusable
  s.k_cross_value.reset();
  s.v_cross_value.reset();
  const size_t size = cache_size(config_, s.memory_len);
  resize_for_overwrite(s.k_cross, size);
  resize_for_overwrite(s.v_cross, size);
  OrtValueList input(api, 1);
  input[0] = create_float_tensor(api, info, s.memory.data(), {1, s.memory_len, config_.decoder_dim});
  s.k_cross_value.reset(api, create_float_tensor(api, info, s.k_cross.data(), cache_shape(config_, s.memory_len)));
  s.v_cross_value.reset(api, create_float_tensor(api, info, s.v_cross.data(), cache_shape(config_, s.memory_len)));
  OrtValue* outputs[] = {s.k_cross_value.get(), s.v_cross_value.get()};
  ort_run(api, cross_kv_session, kCrossKvInputs, input.inputs(), 1, kCrossKvOutputs, 2, outputs, "cross_kv_session",
          log_ort_run);
  s.cross_len = s.memory_len;
  s.cross_kv_valid = true;
}

// The run writes the scores straight into `logits_out` and the grown self-attention cache
// into the state's spare buffers, which replace the cache only once the run succeeded: a
// failed step leaves the state's cache as it was, and no step allocates or copies a cache.
// The tensors over the grown cache become the next step's inputs as they are.
void QuillvaneStreamingModel::run_decoder_step(QuillvaneStreamingState& s, int64_t token, float* logits_out) {
  if (decoder_kv_session == nullptr) throw std::invalid_argument("The streaming model is not loaded");
  const OrtApi* api = runtime.api();
  const OrtMemoryInfo* info = runtime.memory_info();
  const size_t self_size = cache_size(config_, s.self_len);
  if (s.k_self.size() != self_size || s.k_self_value.get() == nullptr || s.v_self_value.get() == nullptr) {
    s.k_self.resize(self_size, 0.0f);
    s.v_self.resize(self_size, 0.0f);
    s.k_self_value.reset(api, create_float_tensor(api, info, s.k_self.data(), cache_shape(config_, s.self_len)));
    s.v_self_value.reset(api, create_float_tensor(api, info, s.v_self.data(), cache_shape(config_, s.self_len)));
  }
  const int64_t grown_len = static_cast<int64_t>(s.self_len) + 1;
  const size_t grown_size = cache_size(config_, grown_len);
  resize_for_overwrite(s.k_self_spare, grown_size);
  resize_for_overwrite(s.v_self_spare, grown_size);
  OrtValueList token_input(api, 1);
  token_input[0] = create_int64_tensor(api, info, &token, {1, 1});
  const OrtValue* inputs[] = {token_input[0], s.k_self_value.get(), s.v_self_value.get(), s.k_cross_value.get(),
                              s.v_cross_value.get()};
  OrtValueList outputs(api, 3);
  outputs[0] = create_float_tensor(api, info, logits_out, {1, 1, config_.vocab_size});
  outputs[1] = create_float_tensor(api, info, s.k_self_spare.data(), cache_shape(config_, grown_len));
  outputs[2] = create_float_tensor(api, info, s.v_self_spare.data(), cache_shape(config_, grown_len));
  ort_run(api, decoder_kv_session, kDecoderInputs, inputs, 5, kDecoderOutputs, 3, outputs.data(), "decoder_kv_session",
          log_ort_run);
  s.k_self.swap(s.k_self_spare);
  s.v_self.swap(s.v_self_spare);
  s.k_self_value.reset(api, std::exchange(outputs[1], nullptr));
  s.v_self_value.reset(api, std::exchange(outputs[2], nullptr));
  s.self_len = static_cast<int32_t>(grown_len);
}

void QuillvaneStreamingModel::decode_step(QuillvaneStreamingState* state, int32_t token, float* logits_out) {
  if (state == nullptr) throw std::invalid_argument("No streaming state to decode");
  if (logits_out == nullptr) throw std::invalid_argument("No buffer for the decoder's scores");
  if (state->memory_len == 0) throw std::invalid_argument("Nothing to decode: the streaming state has no memory yet");
  std::lock_guard<std::mutex> lock(mutex);
  if (!state->cross_kv_valid) compute_cross_kv(*state);
  run_decoder_step(*state, token, logits_out);
}

void QuillvaneStreamingModel::decoder_reset(QuillvaneStreamingState* state) {
  if (state == nullptr) return;
  state->k_self_value.reset();
  state->v_self_value.reset();
  state->k_self.clear();
  state->v_self.clear();
  state->self_len = 0;
}

std::string QuillvaneStreamingModel::tokens_to_text(const std::vector<int64_t>& tokens) const {
  return tokenizer ? tokenizer->tokens_to_text(tokens, true) : std::string();
}

}  // namespace quillvane
