#include "core/silero-vad.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "core/ort-utils/ort-utils.h"
#include "core/quillvane-utils/debug-utils.h"

// The model image, placed in the library's read-only data by a generated source file.
extern "C" {
extern const uint8_t qv_silero_vad_image_begin[] __attribute__((visibility("hidden")));
extern const uint8_t qv_silero_vad_image_end[] __attribute__((visibility("hidden")));
}

namespace quillvane {
namespace {

constexpr const char* kInputNames[] = {"input", "state", "sr"};
constexpr const char* kOutputNames[] = {"output", "stateN"};

std::atomic<SileroVAD*> shared_instance{nullptr};
std::once_flag shared_instance_once;

}  // namespace

SileroVAD::SileroVAD(int64_t sample_rate, int window_ms, float threshold)
    : SileroVAD(embedded_model_data(), embedded_model_size(), sample_rate, window_ms, threshold) {}

SileroVAD::SileroVAD(const uint8_t* model_data, size_t model_size, int64_t sample_rate, int window_ms, float threshold)
    : sample_rate_(sample_rate),
      window_size_(static_cast<int>(sample_rate / 1000 * window_ms)),
      threshold_(threshold),
      context_(kContextSize, 0.0f),
      state_(kStateSize, 0.0f),
      input_buffer_(static_cast<size_t>(window_size_ + kContextSize), 0.0f) {
  init_onnx_env();
  if (api_ == nullptr) return;
  if (ort_session_from_memory(api_, env_, session_options_, model_data, model_size, &session_) != 0) {
    session_ = nullptr;
  }
  create_input_values();
}

SileroVAD::~SileroVAD() {
  if (api_ == nullptr) return;
  for (OrtValue* value : {input_value_, state_value_, sr_value_}) {
    if (value != nullptr) api_->ReleaseValue(value);
  }
  if (session_ != nullptr) api_->ReleaseSession(session_);
  if (memory_info_ != nullptr) api_->ReleaseMemoryInfo(memory_info_);
  if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
  if (env_ != nullptr) api_->ReleaseEnv(env_);
}

void SileroVAD::init_onnx_env() {
  api_ = OrtGetApiBase()->GetApi(kOrtApiVersion);
  if (api_ == nullptr) {
    QV_LOG("ORT Error: %s", "ONNX Runtime does not provide C API version 23");
    return;
  }
  QV_ORT_OK(api_, api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "SileroVAD", &env_));
  QV_ORT_OK(api_, api_->CreateSessionOptions(&session_options_));
  QV_ORT_OK(api_, api_->SetIntraOpNumThreads(session_options_, 1));
  QV_ORT_OK(api_, api_->SetInterOpNumThreads(session_options_, 1));
  QV_ORT_OK(api_, api_->SetSessionGraphOptimizationLevel(session_options_, ORT_ENABLE_ALL));
  QV_ORT_OK(api_, api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_info_));
}

// Wraps the three input buffers once; a failure is reported raw and leaves that value null,
// which makes every predict() return without a run.
void SileroVAD::create_input_values() {
  const int64_t input_shape[] = {1, static_cast<int64_t>(input_buffer_.size())};
  const int64_t state_shape[] = {2, 1, 128};
  struct Wrap {
    const char* label;
    void* data;
    size_t bytes;
    const int64_t* shape;
    size_t rank;
    ONNXTensorElementDataType type;
    OrtValue** out;
  };
  const Wrap wraps[] = {
      {"input", input_buffer_.data(), input_buffer_.size() * sizeof(float), input_shape, 2,
       ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &input_value_},
      {"state", state_.data(), state_.size() * sizeof(float), state_shape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT,
       &state_value_},
      {"sr", &sample_rate_, sizeof sample_rate_, nullptr, 0, ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &sr_value_},
  };
  for (const Wrap& wrap : wraps) {
    OrtStatus* status = api_->CreateTensorWithDataAsOrtValue(memory_info_, wrap.data, wrap.bytes, wrap.shape, wrap.rank,
                                                             wrap.type, wrap.out);
    if (status != nullptr) {
      std::fprintf(stderr, "CreateTensorWithDataAsOrtValue (%s) failed: %s\n", wrap.label,
                   api_->GetErrorMessage(status));
      api_->ReleaseStatus(status);
      *wrap.out = nullptr;
    }
  }
}

void SileroVAD::predict(const std::vector<float>& window, float* out_probability, bool* out_is_speech) {
  predict(window.data(), window.size(), out_probability, out_is_speech);
}

void SileroVAD::predict(const float* samples, size_t count, float* out_probability, bool* out_is_speech) {
  count = std::min(count, static_cast<size_t>(window_size_));
  std::memcpy(input_buffer_.data(), context_.data(), kContextSize * sizeof(float));
  if (count > 0) std::memcpy(input_buffer_.data() + kContextSize, samples, count * sizeof(float));
  if (session_ == nullptr || input_value_ == nullptr || state_value_ == nullptr || sr_value_ == nullptr) return;

  const OrtValue* inputs[] = {input_value_, state_value_, sr_value_};
  OrtValue* outputs[] = {nullptr, nullptr};
  OrtStatus* status = ort_run(api_, session_, kInputNames, inputs, 3, kOutputNames, 2, outputs, "silero_vad", false);
  if (status != nullptr) {
    std::fprintf(stderr, "Run failed: %s\n", api_->GetErrorMessage(status));
    api_->ReleaseStatus(status);
    for (OrtValue* output : outputs) {
      if (output != nullptr) api_->ReleaseValue(output);
    }
    return;
  }

  float probability = 0.0f;
  read_outputs(outputs[0], outputs[1], &probability);
  std::memcpy(context_.data(), input_buffer_.data() + input_buffer_.size() - kContextSize,
              kContextSize * sizeof(float));
  if (out_probability != nullptr) *out_probability = probability;
  if (out_is_speech != nullptr) *out_is_speech = probability >= threshold_;
  api_->ReleaseValue(outputs[0]);
  api_->ReleaseValue(outputs[1]);
}

// Takes the probability and the next state from the outputs; on any failure the
// probability is 0 and the state stays as it was. Failures are logged as predict's.
bool SileroVAD::read_outputs(OrtValue* output, OrtValue* state_output, float* probability) {
  auto ok = [this](OrtStatus* status, int line) { return ort_check_status(api_, status, __FILE__, line, "predict"); };
  void* probability_data = nullptr;
  void* state_data = nullptr;
  if (!ok(api_->GetTensorMutableData(output, &probability_data), __LINE__) ||
      !ok(api_->GetTensorMutableData(state_output, &state_data), __LINE__)) {
    return false;
  }
  // A model whose state output is smaller than ours would be read out of bounds.
  OrtTensorTypeAndShapeInfo* info = nullptr;
  size_t state_count = 0;
  if (ok(api_->GetTensorTypeAndShape(state_output, &info), __LINE__)) {
    ok(api_->GetTensorShapeElementCount(info, &state_count), __LINE__);
    api_->ReleaseTensorTypeAndShapeInfo(info);
  }
  if (probability_data == nullptr || state_data == nullptr || state_count < state_.size()) {
    write_log_line(__FILE__, __LINE__, "predict", "ORT Error: %s", "the model's outputs do not have the expected size");
    return false;
  }
  *probability = *static_cast<const float*>(probability_data);
  std::memcpy(state_.data(), state_data, state_.size() * sizeof(float));
  return true;
}

SileroVAD& SileroVAD::shared() {
  std::call_once(shared_instance_once, [] { shared_instance.store(new SileroVAD(), std::memory_order_release); });
  return *shared_instance.load(std::memory_order_acquire);
}

SileroVAD* SileroVAD::shared_if_created() { return shared_instance.load(std::memory_order_acquire); }

std::mutex& SileroVAD::shared_mutex() {
  static std::mutex mutex;
  return mutex;
}

const uint8_t* SileroVAD::embedded_model_data() { return qv_silero_vad_image_begin; }

size_t SileroVAD::embedded_model_size() {
  return static_cast<size_t>(qv_silero_vad_image_end - qv_silero_vad_image_begin);
}

}  // namespace quillvane
