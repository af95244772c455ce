/*
 * Runs a voice activity model on ONNX Runtime and gives one probability per window of audio.
 * predict() lays the windows out as rows, each starting with the end of the row before, and passes
 * them in batches to run(), which calls the model and has read_outputs() copy the results. What
 * must survive between calls lives in the caller's SileroVadState, so one loaded model can serve
 * several streams, each with its own state. The shared instance is created on first use from the
 * embedded image.
 */
#include "core/silero-vad.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/error-context.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ort-value-list.h"

// The model image, placed in the library's read-only data by a generated source file.
extern "C" {
extern const uint8_t qv_silero_vad_image_begin[] __attribute__((visibility("hidden")));
extern const uint8_t qv_silero_vad_image_end[] __attribute__((visibility("hidden")));
}

namespace quillvane {
namespace {

// The order matters: run() puts the inputs in slots 0 and 1 of its value list and the outputs in
// slots 2 and 3, matching these names.
constexpr const char* kInputNames[] = {"input", "state"};
constexpr const char* kOutputNames[] = {"output", "stateN"};

std::atomic<SileroVAD*> shared_instance{nullptr};
std::once_flag shared_instance_once;

[[noreturn]] void raise_status(const OrtApi* api, OrtStatus* status, const char* step) {
  // The message is copied before the status is released, because the text belongs to the status.
  std::string message = std::string("Voice activity model ") + step + " failed: " + api->GetErrorMessage(status);
  api->ReleaseStatus(status);
  throw std::runtime_error(message);
}

size_t element_count(const OrtApi* api, OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  size_t count = 0;
  OrtStatus* status = api->GetTensorTypeAndShape(value, &info);
  if (status == nullptr) {
    status = api->GetTensorShapeElementCount(info, &count);
    // Released before the status is examined, so a failed count does not leak the shape info.
    api->ReleaseTensorTypeAndShapeInfo(info);
  }
  if (status != nullptr) raise_status(api, status, "output");
  return count;
}

}  // namespace

// Clears the recurrent state and the remembered audio together; the next window then starts with a
// context of zeros, as if after silence.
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

// Serves both the destructor and a constructor that failed part-way, hence the null checks. The
// session goes before the environment it was created in, and the pointers are cleared so that a
// second call does nothing.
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
  // GetApi returns null when the runtime is older than the requested version.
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
  // Made last because it needs the environment and the options set up above.
  session_ = with_error_context("Failed to load the voice activity model", [&] {
    return ort_session_from_memory(api_, env_, session_options_, model_data, model_size);
  });
}

float SileroVAD::predict(SileroVadState& state, const float* samples, size_t count) const {
  float probability = 0.0f;
  predict(state, &samples, 1, count, &probability);
  return probability;
}

void SileroVAD::predict(SileroVadState& state, const float* const* windows, size_t count, size_t window_samples,
                        float* probabilities) const {
  constexpr size_t kContext = SileroVadState::kContextSize;
  constexpr size_t kRowSize = kContext + SileroVadState::kWindowSize;
  if (count == 0) return;
  // Longer windows are cut to their first kWindowSize samples, which keeps the copies below inside
  // a row.
  window_samples = std::min(window_samples, SileroVadState::kWindowSize);
  // The rows are built in this thread's buffer and the state is written only once every run
  // succeeded, so that a failed run leaves the caller's state as it was.
  thread_local std::vector<float> rows;
  // Holds one batch at most, however many windows are passed, and is reused by later calls on the
  // same thread.
  rows.resize(std::min(count, kMaxWindowsPerRun) * kRowSize);
  std::array<float, SileroVadState::kStateSize> recurrent;
  std::copy(state.state.begin(), state.state.end(), recurrent.begin());
  std::array<float, kRowSize> carried;  // the last row of the previous run
  // Row i: the 64 context samples (the previous row's last ones), the window's samples, then
  // the previous row's where a short window does not reach. The state's input holds the
  // first context at its start, a row holds the next one at its end.
  const float* context = state.input.data();
  const float* previous = state.input.data();
  // With kMaxWindowsPerRun + 1 windows this makes two runs, the second with one row. Probabilities
  // of earlier runs are already in the caller's array if a later run raises.
  for (size_t first = 0; first < count; first += kMaxWindowsPerRun) {
    const size_t batch = std::min(kMaxWindowsPerRun, count - first);
    for (size_t i = 0; i < batch; ++i) {
      float* row = rows.data() + i * kRowSize;
      std::memcpy(row, context, kContext * sizeof(float));
      if (window_samples > 0) std::memcpy(row + kContext, windows[first + i], window_samples * sizeof(float));
      // With 100 samples per window and a larger kWindowSize, positions 64 to 163 of the row hold
      // the new samples and the rest repeats the previous row from position 164 on.
      std::memcpy(row + kContext + window_samples, previous + kContext + window_samples,
                  (kRowSize - kContext - window_samples) * sizeof(float));
      previous = row;
      context = row + kRowSize - kContext;
    }
    run(rows.data(), batch, recurrent.data(), probabilities + first);
    // The next batch overwrites `rows` from its first row, so the last row is saved here and both
    // pointers are moved to the copy.
    std::memcpy(carried.data(), previous, kRowSize * sizeof(float));
    previous = carried.data();
    context = carried.data() + kRowSize - kContext;
  }
  std::copy(recurrent.begin(), recurrent.end(), state.state.begin());
  // Puts the last row's final 64 samples at the start of the input, where the next call looks for
  // its first context. The rest keeps the row's window part, which fills in for a short window
  // next time.
  std::memcpy(state.input.data(), context, kContext * sizeof(float));
  std::memcpy(state.input.data() + kContext, previous + kContext, (kRowSize - kContext) * sizeof(float));
}

void SileroVAD::run(const float* rows, size_t count, float* state, float* probabilities) const {
  const int64_t input_shape[] = {static_cast<int64_t>(count),
                                 static_cast<int64_t>(SileroVadState::kContextSize + SileroVadState::kWindowSize)};
  // The state has this one shape whatever the number of rows: a batch shares a single recurrent
  // state, so its rows must be consecutive windows of one stream.
  const int64_t state_shape[] = {2, 1, 128};
  OrtValueList values(api_, 4);  // input, state, output, stateN
  // ONNX Runtime takes the data as mutable but does not write model inputs.
  OrtStatus* status = api_->CreateTensorWithDataAsOrtValue(
      memory_info_, const_cast<float*>(rows), count * static_cast<size_t>(input_shape[1]) * sizeof(float), input_shape,
      2, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[0]);
  if (status == nullptr) {
    // The tensor wraps the caller's buffer without copying it, so `state` must stay untouched
    // until Run returns; read_outputs() overwrites it afterwards.
    status = api_->CreateTensorWithDataAsOrtValue(memory_info_, state, SileroVadState::kStateSize * sizeof(float),
                                                  state_shape, 3, ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &values[1]);
  }
  if (status != nullptr) raise_status(api_, status, "input set-up");
  const OrtValue* inputs[] = {values[0], values[1]};
  status = api_->Run(session_, nullptr, kInputNames, inputs, 2, kOutputNames, 2, values.data() + 2);
  if (status != nullptr) raise_status(api_, status, "run");
  read_outputs(values[2], values[3], count, state, probabilities);
}

// Takes the probabilities and copies the next recurrent state into `state`; raises when
// either output cannot be read or is smaller than expected.
void SileroVAD::read_outputs(OrtValue* output, OrtValue* state_output, size_t count, float* state,
                             float* probabilities) const {
  void* probability_data = nullptr;
  void* state_data = nullptr;
  OrtStatus* status = api_->GetTensorMutableData(output, &probability_data);
  if (status == nullptr) status = api_->GetTensorMutableData(state_output, &state_data);
  if (status != nullptr) raise_status(api_, status, "output");
  // The null tests come first so that sizes are only queried for readable outputs. Larger outputs
  // are accepted, and just the expected number of values is copied.
  if (probability_data == nullptr || state_data == nullptr || element_count(api_, output) < count ||
      element_count(api_, state_output) < SileroVadState::kStateSize) {
    throw std::runtime_error("Voice activity model outputs do not have the expected size");
  }
  std::memcpy(state, state_data, SileroVadState::kStateSize * sizeof(float));
  std::memcpy(probabilities, probability_data, count * sizeof(float));
}

SileroVAD& SileroVAD::shared() {
  // If the constructor raises, the exception reaches the caller and the once flag stays unset, so
  // the next call tries again. The instance is not deleted here, so references to it stay valid.
  std::call_once(shared_instance_once, [] { shared_instance.store(new SileroVAD(), std::memory_order_release); });
  return *shared_instance.load(std::memory_order_acquire);
}

// Null until shared() has succeeded; never triggers a load. This path skips the once flag, so the
// acquire load, paired with the release store, is what makes the finished object visible.
SileroVAD* SileroVAD::shared_if_created() { return shared_instance.load(std::memory_order_acquire); }

const uint8_t* SileroVAD::embedded_model_data() { return qv_silero_vad_image_begin; }

size_t SileroVAD::embedded_model_size() {
  // The two symbols mark the first byte and the one past the last, so their distance is the image
  // size in bytes.
  return static_cast<size_t>(qv_silero_vad_image_end - qv_silero_vad_image_begin);
}

}  // namespace quillvane
