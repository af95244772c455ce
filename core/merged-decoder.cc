#include "core/merged-decoder.h"

#include "core/ort-utils/ort-utils.h"
#include "core/quillvane-utils/logger.h"

namespace quillvane {
namespace {

constexpr const char* kCachePrefix = "past_key_values.";
constexpr const char* kPresentPrefix = "present.";

}  // namespace

MergedDecoder::MergedDecoder(const OrtModelRuntime& runtime, OrtSession* session, const EncoderOutput& encoded,
                             bool log)
    : runtime_(runtime),
      api_(runtime.api()),
      session_(session),
      encoded_(encoded),
      log_(log),
      input_names_(runtime.allocator()),
      output_names_(runtime.allocator()) {}

int MergedDecoder::prepare(int32_t layers, int32_t heads, int32_t head_dim) {
  size_t input_count = 0;
  if (!QV_ORT_OK(api_, api_->SessionGetInputCount(session_, &input_count))) return -1;
  const size_t without_mask = 4 * static_cast<size_t>(layers) + 3;
  if (input_count != without_mask && input_count != without_mask + 1) {
    QV_LOG(
        "Expected decoder input count to be %zu or %zu, but got %zu. This often indicates you're specifying "
        "the wrong model architecture (for example tiny instead of base).\n",
        without_mask, without_mask + 1, input_count);
    return 1;
  }
  if (!input_names_.read(api_, session_, true) || !output_names_.read(api_, session_, false)) return -1;
  input_index_ = name_to_index(input_names_.list());
  output_index_ = name_to_index(output_names_.list());
  const std::vector<int64_t> shape{1, heads, 1, head_dim};
  for (int32_t layer = 0; layer < layers; ++layer) {
    for (const char* part : {"decoder", "encoder"}) {
      for (const char* kind : {"key", "value"}) {
        const std::string short_name = std::to_string(layer) + "." + part + "." + kind;
        cache_.insert_or_assign(kCachePrefix + short_name,
                                QuillvaneTensor(shape, QUILLVANE_DTYPE_FLOAT32, nullptr, kCachePrefix + short_name));
        cache_order_.push_back(short_name);
      }
    }
  }
  return 0;
}

int MergedDecoder::step(int step, int64_t input_token, int64_t& out_token) {
  const QuillvaneTensor input_ids({1, 1}, QUILLVANE_DTYPE_INT64, &input_token, "input_ids");
  const bool use_cache = step != 0;
  const QuillvaneTensor use_cache_branch({1}, QUILLVANE_DTYPE_BOOL, &use_cache, "use_cache_branch");
  // The values only borrow the tensors' buffers: the encoder output and the cache are
  // handed to the run as they are, without a copy per step.
  std::vector<const QuillvaneTensor*> slots(input_names_.size(), nullptr);
  const int filled = fill_slots(input_ids, use_cache_branch, slots);
  if (filled != 0) return filled;
  OrtValueList inputs(api_, slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    if (slots[i] == nullptr) {
      QV_LOG("Decoder input %s is nullptr\n", input_names_[i]);
      return 1;
    }
    inputs[i] = slots[i]->create_ort_value(api_, runtime_.memory_info());
    if (inputs[i] == nullptr) return -1;
  }
  OrtValueList outputs(api_, output_names_.size());
  if (!QV_ORT_OK(api_, ort_run(api_, session_, input_names_.data(), inputs.inputs(), inputs.size(),
                               output_names_.data(), outputs.size(), outputs.data(), "decoder_session", log_))) {
    return -1;
  }
  inputs.release();  // before update_cache replaces the buffers they borrow
  const QuillvaneTensor logits(api_, outputs[0], "logits_tensor");
  const int updated = update_cache(step, outputs);
  if (updated != 0) return updated;
  outputs.release();
  out_token = logits.argmax();
  return 0;
}

void MergedDecoder::put(const char* name, const QuillvaneTensor& tensor,
                        std::vector<const QuillvaneTensor*>& slots) const {
  const auto found = input_index_.find(name);
  if (found != input_index_.end()) slots[static_cast<size_t>(found->second)] = &tensor;
}

int MergedDecoder::fill_slots(const QuillvaneTensor& input_ids, const QuillvaneTensor& use_cache_branch,
                              std::vector<const QuillvaneTensor*>& slots) const {
  put("input_ids", input_ids, slots);
  put("encoder_hidden_states", *encoded_.hidden_states, slots);
  if (encoded_.attention_mask) {
    if (input_index_.count("encoder_attention_mask") == 0) {
      QV_LOG("%s",
             "Encoder attention mask index not found in decoder input names, but it is in the encoder input "
             "names, indicating an ONNX conversion problem.\n");
      return 1;
    }
    put("encoder_attention_mask", *encoded_.attention_mask, slots);
  }
  put("use_cache_branch", use_cache_branch, slots);
  for (const auto& [name, tensor] : cache_) {
    const auto found = input_index_.find(name);
    if (found == input_index_.end()) {
      QV_LOG("The decoder has no input %s for its key/value cache", name.c_str());
      return -1;
    }
    const QuillvaneTensor*& slot = slots[static_cast<size_t>(found->second)];
    if (slot != nullptr) {
      QV_LOG("Decoder input data for key %s is not nullptr\n", name.c_str());
      return 1;
    }
    slot = &tensor;
  }
  return 0;
}

int MergedDecoder::update_cache(int step, OrtValueList& outputs) {
  for (const std::string& short_name : cache_order_) {
    if (step > 0 && short_name.find("decoder") == std::string::npos) continue;
    const std::string output_name = kPresentPrefix + short_name;
    const auto found = output_index_.find(output_name);
    if (found == output_index_.end()) {
      QV_LOG("Decoder output %s not found", output_name.c_str());
      return 1;
    }
    cache_.at(kCachePrefix + short_name) =
        QuillvaneTensor(api_, outputs[static_cast<size_t>(found->second)], output_name);
  }
  return 0;
}

}  // namespace quillvane
