#include "core/silero-vad.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/error-context.h"
#include "core/ort-utils/ort-utils.h"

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

// Owns the values of one run.
class RunValues {
 public:
  explicit RunValues(const OrtApi* api) : api_(api) {}
  ~RunValues() {
    for (OrtValue* value : values) {
      if (value != nullptr) api_->ReleaseValue(value);
    }
  }
  RunValues(const RunValues&) = delete;
  RunValues& operator=(const RunValues&) = delete;
  OrtValue* values[5] = {};  // input, state, sr, output, stateN

 private:
  const OrtApi* api_;
};

[[noreturn]] void raise_status(const OrtApi* api, OrtStatus* status, const char* step) {
  std::string message = std::string("Voice activity model ") + step + " failed: " + api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  throw std::runtime_error(message);
}

}  // namespace

void SileroVadState::reset() {
  std::fill(state.begin(), state.end(), 0.0f);
  std::fill(input.begin(), input.end(), 0.0f);
}

SileroVAD::SileroVAD() : SileroVAD(embedded_model_data(), embedded_model_size()) {}

SileroVAD::SileroVAD(const uint8_t* model_data, size_t model_size) {
  try {
    set_up(model_data, model_size);
  } catch (...) {
    release();  // the destructor does not run for a constructor that raised
    throw;
  }
}

SileroVAD::~SileroVAD() { release(); }

void SileroVAD::release() {
  if (api_ == nullptr) return;
  if (session_ != nullptr) api_->ReleaseSession(session_);
  if (memory_info_ != nullptr) api_->ReleaseMemoryInfo(memory_info_);
  if (session_options_ != nullptr) api_->ReleaseSessionOptions(session_options_);
  if (env_ != nullptr) api_->ReleaseEnv(env_);
  session_ = nullptr;
  memory_info_ = nullptr;
  session_options_ = nullptr;
  env_ = nullptr;
}

void SileroVAD::set_up(const uint8_t* model_data, size_t model_size) {
  api_ = OrtGetApiBase()->GetApi(kOrtApiVersion);
  if (api_ == nullptr) {
    throw std::runtime_error(
        "Failed to set up the voice activity model: ONNX Runtime does not provide C API version 23");
  }
  constexpr const char* kFailedSetUp = "Failed to set up the voice activity model";
  check_ort_status(api_, api_->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "SileroVAD", &env_), kFailedSetUp);
  check_ort_status(api_, api_->CreateSessionOptions(&session_options_), kFailedSetUp);
  check_ort_status(api_, api_->SetIntraOpNumThreads(session_options_, 1), kFailedSetUp);
  check_ort_status(api_, api_->SetInterOpNumThreads(session_options_, 1), kFailedSetUp);
  check_ort_status(api_, api_->SetSessionGraphOptimizationLevel(session_options_, ORT_ENABLE_ALL), kFailedSetUp);
  check_ort_status(api_, api_->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_info_), kFailedSetUp);
  session_ = with_error_context("Failed to load the voice activity model", [&] {
    return ort_session_from_memory(api_, env_, session_options_, model_data, model_size);
  });
}

float SileroVAD::predict(SileroVadState& state, const float* samples, size_t count) const {
  // The run works on a copy of the input so that a failed run leaves the state untouched.
  std::vector<float> input = state.input;
  count = std::min(count, SileroVadState::kWindowSize);
  if (count > 0) std::memcpy(input.data() + SileroVadState::kContextSize, samples, count * sizeof(float));
  std::vector<float> recurrent = state.state;
  int64_t sample_rate = 16000;

  const int64_t input_shape[] = {1, static_cast<int64_t>(input.size())};
  const int64_t state_shape[] = {2, 1, 128};
  RunValues run(api_);
  OrtStatus* status =
      api_->CreateTensorWithDataAsOrtValue(memory_info_, input.data(), input.size() * sizeof(float), input_shape, 2,
                                           ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &run.values[0]);
  if (status == nullptr) {
    status = api_->CreateTensorWithDataAsOrtValue(memory_info_, recurrent.data(), recurrent.size() * sizeof(float),
                                                  state_shape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &run.values[1]);
  }
  if (status == nullptr) {
    status = api_->CreateTensorWithDataAsOrtValue(memory_info_, &sample_rate, sizeof sample_rate, nullptr, 0,
                                                  ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &run.values[2]);
  }
  if (status != nullptr) raise_status(api_, status, "input set-up");
  const OrtValue* inputs[] = {run.values[0], run.values[1], run.values[2]};
  status = api_->Run(session_, nullptr, kInputNames, inputs, 3, kOutputNames, 2, run.values + 3);
  if (status != nullptr) raise_status(api_, status, "run");

  const float probability = read_outputs(run.values[3], run.values[4], state);
  std::memcpy(input.data(), input.data() + input.size() - SileroVadState::kContextSize,
              SileroVadState::kContextSize * sizeof(float));
  state.input = std::move(input);
  return probability;
}

// Takes the probability and copies the next recurrent state into `state`; raises when
// either output cannot be read or the state output is smaller than ours.
float SileroVAD::read_outputs(OrtValue* output, OrtValue* state_output, SileroVadState& state) const {
  void* probability_data = nullptr;
  void* state_data = nullptr;
  OrtStatus* status = api_->GetTensorMutableData(output, &probability_data);
  if (status == nullptr) status = api_->GetTensorMutableData(state_output, &state_data);
  if (status != nullptr) raise_status(api_, status, "output");
  OrtTensorTypeAndShapeInfo* info = nullptr;
  size_t state_count = 0;
  status = api_->GetTensorTypeAndShape(state_output, &info);
  if (status == nullptr) {
    status = api_->GetTensorShapeElementCount(info, &state_count);
    api_->ReleaseTensorTypeAndShapeInfo(info);
  }
  if (status != nullptr) raise_status(api_, status, "output");
  if (probability_data == nullptr || state_data == nullptr || state_count < state.state.size()) {
    throw std::runtime_error("Voice activity model outputs do not have the expected size");
  }
  std::memcpy(state.state.data(), state_data, state.state.size() * sizeof(float));
  return *static_cast<const float*>(probability_data);
}

SileroVAD& SileroVAD::shared() {
  std::call_once(shared_instance_once, [] { shared_instance.store(new SileroVAD(), std::memory_order_release); });
  return *shared_instance.load(std::memory_order_acquire);
}

SileroVAD* SileroVAD::shared_if_created() { return shared_instance.load(std::memory_order_acquire); }

const uint8_t* SileroVAD::embedded_model_data() { return qv_silero_vad_image_begin; }

size_t SileroVAD::embedded_model_size() {
  return static_cast<size_t>(qv_silero_vad_image_end - qv_silero_vad_image_begin);
}

}  // namespace quillvane
