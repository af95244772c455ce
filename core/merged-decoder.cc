/*
 * Generates one token per run of a single session, feeding the key/value outputs of each run back
 * as inputs of the next. prepare must come first: it fills the name-to-position maps and creates
 * the cache entries. Each step then gathers one tensor per input position, runs the session,
 * stores the new cache tensors and returns the best token. A cache entry has one short name, such
 * as 0.decoder.key, which the two prefixes turn into its input and output names.
 */
#include "core/merged-decoder.h"

#include <stdexcept>
#include <string>

#include "core/ort-utils/ort-utils.h"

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

void MergedDecoder::prepare(int32_t layers, int32_t heads, int32_t head_dim) {
  input_names_.read(api_, session_, true);
  output_names_.read(api_, session_, false);
  // Each layer has a key and a value for both decoder and encoder, and the 3 are input_ids,
  // encoder_hidden_states and use_cache_branch. Six layers give 4 x 6 + 3 = 27 inputs, or 28 with
  // the attention mask.
  const size_t without_mask = 4 * static_cast<size_t>(layers) + 3;
  if (input_names_.size() != without_mask && input_names_.size() != without_mask + 1) {
    throw std::runtime_error("Expected decoder input count to be " + std::to_string(without_mask) + " or " +
                             std::to_string(without_mask + 1) + ", but got " + std::to_string(input_names_.size()) +
                             ". This often indicates you're specifying the wrong model architecture (for example "
                             "tiny instead of base).");
  }
  input_index_ = name_to_index(input_names_.list());
  output_index_ = name_to_index(output_names_.list());
  const std::vector<int64_t> shape{1, heads, 1, head_dim};
  for (int32_t layer = 0; layer < layers; ++layer) {
    for (const char* part : {"decoder", "encoder"}) {
      for (const char* kind : {"key", "value"}) {
        const std::string short_name = std::to_string(layer) + "." + part + "." + kind;
        // The session takes a value for every input even in the first step, so each entry needs a
        // tensor before any output exists to fill it.
        cache_.insert_or_assign(kCachePrefix + short_name,
                                QuillvaneTensor(shape, QUILLVANE_DTYPE_FLOAT32, nullptr, kCachePrefix + short_name));
        cache_order_.push_back(short_name);
      }
    }
  }
}

int64_t MergedDecoder::step(int step, int64_t input_token) {
  const QuillvaneTensor input_ids({1, 1}, QUILLVANE_DTYPE_INT64, &input_token, "input_ids");
  const bool use_cache = step != 0;
  const QuillvaneTensor use_cache_branch({1}, QUILLVANE_DTYPE_BOOL, &use_cache, "use_cache_branch");
  // The values only borrow the tensors' buffers: the encoder output and the cache are
  // handed to the run as they are, without a copy per step.
  std::vector<const QuillvaneTensor*> slots(input_names_.size(), nullptr);
  // The slots hold addresses of the two local tensors, the encoder output and the cache entries,
  // so all of these must stay in place until the run is over.
  fill_slots(input_ids, use_cache_branch, slots);
  OrtValueList inputs(api_, slots.size());
  for (size_t i = 0; i < slots.size(); ++i) {
    // A slot stays null when the model declares an input that fill_slots does not supply, for
    // example an attention mask although the encoder output has none.
    if (slots[i] == nullptr) throw std::runtime_error(std::string("No value for decoder input ") + input_names_[i]);
    inputs[i] = slots[i]->create_ort_value(api_, runtime_.memory_info());
  }
  OrtValueList outputs(api_, output_names_.size());
  ort_run(api_, session_, input_names_.data(), inputs.inputs(), inputs.size(), output_names_.data(), outputs.size(),
          outputs.data(), "decoder_session", log_);
  inputs.release();  // before update_cache replaces the buffers they borrow
  // The logits are taken by position, so they must be the model's first output; the cache outputs
  // are found by name.
  const QuillvaneTensor logits(api_, outputs[0], "logits_tensor");
  update_cache(step, outputs);
  return logits.argmax();
}

void MergedDecoder::put(const char* name, const QuillvaneTensor& tensor,
                        std::vector<const QuillvaneTensor*>& slots) const {
  const auto found = input_index_.find(name);
  // A name the model lacks is skipped silently. Callers that need the input to exist must check
  // for it themselves, as fill_slots does for the mask and the cache.
  if (found != input_index_.end()) slots[static_cast<size_t>(found->second)] = &tensor;
}

void MergedDecoder::fill_slots(const QuillvaneTensor& input_ids, const QuillvaneTensor& use_cache_branch,
                               std::vector<const QuillvaneTensor*>& slots) const {
  put("input_ids", input_ids, slots);
  put("encoder_hidden_states", *encoded_.hidden_states, slots);
  if (encoded_.attention_mask) {
    if (input_index_.count("encoder_attention_mask") == 0) {
      throw std::runtime_error(
          "Encoder attention mask index not found in decoder input names, but it is in the encoder input names, "
          "indicating an ONNX conversion problem.");
    }
    put("encoder_attention_mask", *encoded_.attention_mask, slots);
  }
  put("use_cache_branch", use_cache_branch, slots);
  for (const auto& [name, tensor] : cache_) {
    const auto found = input_index_.find(name);
    if (found == input_index_.end()) {
      throw std::runtime_error("The decoder has no input " + name + " for its key/value cache");
    }
    // Distinct names have distinct positions, so no other input holds this slot.
    slots[static_cast<size_t>(found->second)] = &tensor;
  }
}

void MergedDecoder::update_cache(int step, OrtValueList& outputs) {
  for (const std::string& short_name : cache_order_) {
    // At step 3, 0.decoder.key is replaced and 0.encoder.key is skipped. A sequence must therefore
    // start at step 0, or the encoder entries would still be the zeros from prepare.
    if (step > 0 && short_name.find("decoder") == std::string::npos) continue;
    const std::string output_name = kPresentPrefix + short_name;
    const auto found = output_index_.find(output_name);
    if (found == output_index_.end()) {
      throw std::runtime_error("The decoder has no output " + output_name + " for its key/value cache");
    }
    // The output present.0.decoder.key becomes the input past_key_values.0.decoder.key of the next
    // step. The entry exists already because prepare creates one for each name in cache_order_.
    cache_.at(kCachePrefix + short_name) =
        QuillvaneTensor(api_, outputs[static_cast<size_t>(found->second)], output_name);
  }
}

}  // namespace quillvane
