#include "core/quillvane-model.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/ort-utils/ort-utils.h"
#include "core/ort-value-list.h"
#include "core/ort-utils/quillvane-tensor-view.h"
#include "core/quillvane-utils/debug-utils.h"

namespace quillvane {
namespace {

constexpr int64_t kStartToken = 1;
constexpr int64_t kEndToken = 2;
constexpr float kSampleRate = 16000.0f;
constexpr const char* kSpaceMarker = "\xE2\x96\x81";  // "▁"
constexpr const char* kCachePrefix = "past_key_values.";
constexpr const char* kPresentPrefix = "present.";

// Input or output names of a session, handed back to the allocator that made them.
class SessionNames {
 public:
  explicit SessionNames(QuillvaneOrtAllocator* allocator) : allocator_(allocator) {}
  ~SessionNames() {
    for (char* name : names_) allocator_->Free(allocator_->ort_allocator(), name);
  }
  SessionNames(const SessionNames&) = delete;
  SessionNames& operator=(const SessionNames&) = delete;

  // Reads every input (or output) name; false after a logged ONNX Runtime failure.
  bool read(const OrtApi* api, OrtSession* session, bool inputs) {
    size_t count = 0;
    OrtStatus* status = inputs ? api->SessionGetInputCount(session, &count) : api->SessionGetOutputCount(session, &count);
    if (!QV_ORT_OK(api, status)) return false;
    for (size_t i = 0; i < count; ++i) {
      char* name = nullptr;
      status = inputs ? api->SessionGetInputName(session, i, allocator_->ort_allocator(), &name)
                      : api->SessionGetOutputName(session, i, allocator_->ort_allocator(), &name);
      if (!QV_ORT_OK(api, status)) return false;
      names_.push_back(name);
    }
    return true;
  }
  const char* const* data() const { return names_.data(); }
  std::vector<const char*> list() const { return {names_.begin(), names_.end()}; }
  size_t size() const { return names_.size(); }
  const char* operator[](size_t i) const { return names_[i]; }

 private:
  QuillvaneOrtAllocator* allocator_;
  std::vector<char*> names_;
};

struct EncoderOutput {
  std::optional<QuillvaneTensorView> hidden_states;
  std::optional<QuillvaneTensorView> attention_mask;  // present when the encoder takes one
};

// Runs the encoder over the whole audio. 0, 1 for an encoder it cannot feed, -1 for an
// ONNX Runtime failure.
int run_encoder(const OrtModelRuntime& runtime, OrtSession* session, const float* audio, size_t count, bool log,
                EncoderOutput& out) {
  const OrtApi* api = runtime.api();
  SessionNames input_names(runtime.allocator());
  SessionNames output_names(runtime.allocator());
  if (!input_names.read(api, session, true) || !output_names.read(api, session, false)) return -1;
  if (input_names.size() < 1 || input_names.size() > 2 || output_names.size() < 1) {
    QV_LOG("Encoder declares %zu inputs and %zu outputs; expected the audio, optionally an attention mask, and "
           "at least one output",
           input_names.size(), output_names.size());
    return 1;
  }
  std::vector<int64_t> shape = ort_get_input_shape(api, session, 0);
  if (shape.size() < 2) shape.resize(2, 1);
  shape[0] = 1;
  shape[1] = static_cast<int64_t>(count);
  const ONNXTensorElementDataType type = ort_get_input_type(api, session, 0);
  std::optional<QuillvaneTensorView> audio_view;
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    audio_view.emplace(shape, QUILLVANE_DTYPE_FLOAT32, nullptr, "encoder_input_tensor");
  }
  if (!audio_view || audio_view->element_count() != static_cast<int64_t>(count)) {
    QV_LOG("Encoder input %s must be float32 holding the audio as [1, N], got element type %d", input_names[0],
           static_cast<int>(type));
    return 1;
  }
  std::copy(audio, audio + count, audio_view->data_as<float>());

  OrtValueList inputs(api, input_names.size());
  inputs[0] = audio_view->create_ort_value(api, runtime.memory_info());
  if (input_names.size() == 2) {
    const std::vector<int64_t> ones(count, 1);
    out.attention_mask.emplace(std::vector<int64_t>{1, static_cast<int64_t>(count)}, QUILLVANE_DTYPE_INT64,
                               ones.data(), "encoder_attention_mask");
    inputs[1] = out.attention_mask->create_ort_value(api, runtime.memory_info());
  }
  for (size_t i = 0; i < inputs.size(); ++i) {
    if (inputs[i] == nullptr) return -1;
  }
  OrtValueList outputs(api, output_names.size());
  if (!QV_ORT_OK(api, ort_run(api, session, input_names.data(), inputs.inputs(), inputs.size(), output_names.data(),
                              outputs.size(), outputs.data(), "encoder_session", log))) {
    return -1;
  }
  inputs.release();
  out.hidden_states.emplace(api, outputs[0], "last_hidden_state_tensor");
  return 0;
}

// The merged decoder over one encoder output: the name maps, the past key/value store and
// one greedy step at a time.
class MergedDecoder {
 public:
  MergedDecoder(const OrtModelRuntime& runtime, OrtSession* session, const EncoderOutput& encoded, bool log)
      : runtime_(runtime), api_(runtime.api()), session_(session), encoded_(encoded), log_(log),
        input_names_(runtime.allocator()), output_names_(runtime.allocator()) {}

  // Reads the decoder's names and sets up a zero cache; 0, 1 or -1.
  int prepare(int32_t layers, int32_t heads, int32_t head_dim) {
    size_t input_count = 0;
    if (!QV_ORT_OK(api_, api_->SessionGetInputCount(session_, &input_count))) return -1;
    const size_t without_mask = 4 * static_cast<size_t>(layers) + 3;
    if (input_count != without_mask && input_count != without_mask + 1) {
      QV_LOG("Expected decoder input count to be %zu or %zu, but got %zu. This often indicates you're specifying "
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
                                  QuillvaneTensorView(shape, QUILLVANE_DTYPE_FLOAT32, nullptr, kCachePrefix + short_name));
          cache_order_.push_back(short_name);
        }
      }
    }
    return 0;
  }

  // Runs step `step` with `input_token` and stores the chosen token; 0, 1 or -1.
  int step(int step, int64_t input_token, int64_t& out_token) {
    const QuillvaneTensorView input_ids({1, 1}, QUILLVANE_DTYPE_INT64, &input_token, "input_ids");
    const bool use_cache = step != 0;
    const QuillvaneTensorView use_cache_branch({1}, QUILLVANE_DTYPE_BOOL, &use_cache, "use_cache_branch");
    // The values only borrow the views' buffers: the encoder output and the cache are
    // handed to the run as they are, without a copy per step.
    std::vector<const QuillvaneTensorView*> slots(input_names_.size(), nullptr);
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
    const QuillvaneTensorView logits(api_, outputs[0], "logits_tensor");
    const int updated = update_cache(step, outputs);
    if (updated != 0) return updated;
    outputs.release();
    out_token = logits.argmax();
    return 0;
  }

 private:
  void put(const char* name, const QuillvaneTensorView& view, std::vector<const QuillvaneTensorView*>& slots) const {
    const auto found = input_index_.find(name);
    if (found != input_index_.end()) slots[static_cast<size_t>(found->second)] = &view;
  }

  int fill_slots(const QuillvaneTensorView& input_ids, const QuillvaneTensorView& use_cache_branch,
                 std::vector<const QuillvaneTensorView*>& slots) const {
    put("input_ids", input_ids, slots);
    put("encoder_hidden_states", *encoded_.hidden_states, slots);
    if (encoded_.attention_mask) {
      if (input_index_.count("encoder_attention_mask") == 0) {
        QV_LOG("%s", "Encoder attention mask index not found in decoder input names, but it is in the encoder input "
                     "names, indicating an ONNX conversion problem.\n");
        return 1;
      }
      put("encoder_attention_mask", *encoded_.attention_mask, slots);
    }
    put("use_cache_branch", use_cache_branch, slots);
    for (const auto& [name, view] : cache_) {
      const auto found = input_index_.find(name);
      if (found == input_index_.end()) {
        QV_LOG("%s", "Error: decoder_input_name_to_index.find(key) != decoder_input_name_to_index.end() is false");
        return -1;
      }
      const QuillvaneTensorView*& slot = slots[static_cast<size_t>(found->second)];
      if (slot != nullptr) {
        QV_LOG("Decoder input data for key %s is not nullptr\n", name.c_str());
        return 1;
      }
      slot = &view;
    }
    return 0;
  }

  // Renews the self-attention cache every step; the cross-attention cache ("encoder"
  // entries) is taken from the first step only.
  int update_cache(int step, OrtValueList& outputs) {
    for (const std::string& short_name : cache_order_) {
      if (step > 0 && short_name.find("decoder") == std::string::npos) continue;
      const std::string output_name = kPresentPrefix + short_name;
      const auto found = output_index_.find(output_name);
      if (found == output_index_.end()) {
        QV_LOG("Decoder output %s not found", output_name.c_str());
        return 1;
      }
      cache_.at(kCachePrefix + short_name) =
          QuillvaneTensorView(api_, outputs[static_cast<size_t>(found->second)], output_name);
    }
    return 0;
  }

  const OrtModelRuntime& runtime_;
  const OrtApi* api_;
  OrtSession* session_;
  const EncoderOutput& encoded_;
  bool log_;
  SessionNames input_names_;
  SessionNames output_names_;
  std::map<std::string, int> input_index_;
  std::map<std::string, int> output_index_;
  std::map<std::string, QuillvaneTensorView> cache_;
  std::vector<std::string> cache_order_;
};

}  // namespace

QuillvaneModel::QuillvaneModel(bool log_ort_run, float max_tokens_per_second)
    : runtime(quillvane_model_runtime_settings()), max_tokens_per_second(max_tokens_per_second),
      log_ort_run(log_ort_run) {}

QuillvaneModel::~QuillvaneModel() = default;

int QuillvaneModel::set_model_options_from_arch(int32_t arch) {
  struct Shape {
    int32_t layers, heads, head_dim, hidden_size;
  };
  static constexpr Shape kShapes[] = {{6, 8, 36, 288}, {8, 8, 52, 416}};  // tiny, base
  if (arch != 0 && arch != 1) {
    QV_LOG("Invalid model architecture: %d, must be QUILLVANE_MODEL_ARCH_TINY (0) or QUILLVANE_MODEL_ARCH_BASE "
           "(1)\n",
           arch);
    return 1;
  }
  const Shape& shape = kShapes[arch];
  num_layers = shape.layers;
  num_heads = shape.heads;
  head_dim = shape.head_dim;
  hidden_size = shape.hidden_size;
  return 0;
}

int QuillvaneModel::check_session(int load_result, OrtSession* const* session, const char* missing_message) {
  if (load_result != 0) {
    QV_LOG("Error: %d", load_result);
    return -1;
  }
  if (*session == nullptr) {
    QV_LOG("%s", missing_message);
    return -1;
  }
  return 0;
}

int QuillvaneModel::load(const char* encoder_path, const char* decoder_path, const char* tokenizer_path,
                         int32_t arch) {
  const int arch_result = set_model_options_from_arch(arch);
  if (arch_result != 0) {
    QV_LOG("Error: %d", arch_result);
    return -1;
  }
  if (check_session(runtime.load_session(encoder_path, &encoder_session), &encoder_session,
                    "Error: encoder_session is nullptr") != 0 ||
      check_session(runtime.load_session(decoder_path, &decoder_session), &decoder_session,
                    "Error: decoder_session is nullptr") != 0) {
    return -1;
  }
  tokenizer = std::make_unique<BinTokenizer>(tokenizer_path, kSpaceMarker);
  return 0;
}

int QuillvaneModel::load_from_memory(const uint8_t* encoder_data, size_t encoder_size, const uint8_t* decoder_data,
                                     size_t decoder_size, const uint8_t* tokenizer_data, size_t tokenizer_size,
                                     int32_t arch) {
  const int arch_result = set_model_options_from_arch(arch);
  if (arch_result != 0) {
    QV_LOG("Error: %d", arch_result);
    return -1;
  }
  if (check_session(runtime.load_session_from_memory(encoder_data, encoder_size, &encoder_session), &encoder_session,
                    "Error: encoder_session is nullptr") != 0 ||
      check_session(runtime.load_session_from_memory(decoder_data, decoder_size, &decoder_session), &decoder_session,
                    "Error: decoder_session is nullptr") != 0) {
    return -1;
  }
  tokenizer = std::make_unique<BinTokenizer>(tokenizer_data, tokenizer_size, kSpaceMarker);
  return 0;
}

int QuillvaneModel::transcribe(const float* audio, size_t sample_count, char** out_text) {
  if (out_text != nullptr) *out_text = nullptr;
  if (audio == nullptr || sample_count == 0) {
    QV_LOG("%s", "Audio data is nullptr or empty");
    return 1;
  }
  if (encoder_session == nullptr || decoder_session == nullptr || tokenizer == nullptr || out_text == nullptr) {
    QV_LOG("%s", "Model is not loaded or out_text is nullptr");
    return 1;
  }
  EncoderOutput encoded;
  const int encoded_result = run_encoder(runtime, encoder_session, audio, sample_count, log_ort_run, encoded);
  if (encoded_result != 0) return encoded_result;

  MergedDecoder decoder(runtime, decoder_session, encoded, log_ort_run);
  const int prepared = decoder.prepare(num_layers, num_heads, head_dim);
  if (prepared != 0) return prepared;
  std::vector<int64_t> tokens{kStartToken};
  int64_t next_input = kStartToken;
  const int max_steps =
      static_cast<int>(std::ceil(static_cast<float>(sample_count) / kSampleRate * max_tokens_per_second));
  for (int step = 0; step < max_steps; ++step) {
    int64_t token = 0;
    const int result = decoder.step(step, next_input, token);
    if (result != 0) return result;
    tokens.push_back(token);
    if (token == kEndToken) break;
    next_input = token;
  }
  last_result = tokenizer->tokens_to_text(tokens, true);
  *out_text = last_result.data();
  return 0;
}

}  // namespace quillvane
