// The voice-activity model: given up to 512 new samples of 16 kHz audio, the probability
// that they hold speech. The model is recurrent: each call continues from the state and
// the last 64 input samples of the previous call, which are never reset.
//
// One process-wide instance (shared()) serves every segmenter; it is created on first
// use, exactly once even under concurrent first use, and never destroyed. Callers hold
// shared_mutex() around every predict() on it. A SileroVAD has no lock of its own.
//
// Inference failures never raise: they are written to standard error and the call leaves
// the outputs untouched (the caller presets the probability). A session that could not be
// created makes every predict() return without a run.
#ifndef QUILLVANE_SILERO_VAD_H
#define QUILLVANE_SILERO_VAD_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace quillvane {

class SileroVAD {
 public:
  static constexpr int kContextSize = 64;
  static constexpr int kStateSize = 2 * 1 * 128;

  // Over the model image compiled into the library.
  explicit SileroVAD(int64_t sample_rate = 16000, int window_ms = 32, float threshold = 0.5f);
  // Over other model bytes with the same inputs and outputs; the bytes must outlive the object.
  SileroVAD(const uint8_t* model_data, size_t model_size, int64_t sample_rate, int window_ms, float threshold);
  ~SileroVAD();
  SileroVAD(const SileroVAD&) = delete;
  SileroVAD& operator=(const SileroVAD&) = delete;

  // Runs the model on context + window. The window must not hold more than window_size()
  // samples (extra ones are ignored); with fewer, the later input positions keep the
  // previous call's samples. Either output may be null.
  void predict(const std::vector<float>& window, float* out_probability, bool* out_is_speech);
  void predict(const float* samples, size_t count, float* out_probability, bool* out_is_speech);

  // The process-wide instance, created on the first call.
  static SileroVAD& shared();
  // The process-wide instance if it was created already, else null.
  static SileroVAD* shared_if_created();
  // The lock every caller of shared().predict() holds.
  static std::mutex& shared_mutex();

  // The model image compiled into the library.
  static const uint8_t* embedded_model_data();
  static size_t embedded_model_size();

  int window_size() const { return window_size_; }
  bool has_session() const { return session_ != nullptr; }
  const std::vector<float>& input_buffer() const { return input_buffer_; }
  const std::vector<float>& context() const { return context_; }
  const std::vector<float>& state() const { return state_; }

 private:
  void init_onnx_env();
  void create_input_values();
  bool read_outputs(OrtValue* output, OrtValue* state_output, float* probability);

  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtSessionOptions* session_options_ = nullptr;
  OrtMemoryInfo* memory_info_ = nullptr;
  OrtSession* session_ = nullptr;

  int64_t sample_rate_;
  int window_size_;
  float threshold_;
  std::vector<float> context_;
  std::vector<float> state_;
  std::vector<float> input_buffer_;  // context then window; never reallocated

  // Values wrapping input_buffer_, state_ and sample_rate_, made once: the buffers never
  // move, so every run reads their current contents without new wrappers.
  OrtValue* input_value_ = nullptr;
  OrtValue* state_value_ = nullptr;
  OrtValue* sr_value_ = nullptr;
};

}  // namespace quillvane

#endif  // QUILLVANE_SILERO_VAD_H
