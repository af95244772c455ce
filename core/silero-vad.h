// The voice-activity model: given windows of up to 512 new samples of 16 kHz audio, the
// probability that each holds speech. The model is recurrent: each window continues from
// the state left by the previous one and sees the last 64 input samples of the previous
// window. That memory belongs to the audio stream, not to the model, so it lives in a
// SileroVadState that each caller owns; the session is shared and stateless.
//
// The session runs the 16 kHz network of the pinned Silero v5 model, derived from it at
// build time (scripts/make-batched-vad.py) so that one run takes a batch of consecutive
// windows of one stream: the same weights and computations as one run of the original per
// window with the state carried (probabilities agree to about 1e-6), for the cost of one
// run per batch.
//
// One process-wide instance (shared()) serves every segmenter; it is created on first use,
// exactly once even under concurrent first use, and never destroyed. A model that cannot be
// set up raises std::runtime_error from the constructor (and from shared(), which then
// tries again at its next call). predict() may run on
// several threads at once (ONNX Runtime sessions allow concurrent runs), each with its
// own state.
#ifndef QUILLVANE_SILERO_VAD_H
#define QUILLVANE_SILERO_VAD_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace quillvane {

// One stream's recurrent memory: the model's state and its input buffer (64 context samples
// followed by the window). Starts, and restarts with reset(), as zeros.
struct SileroVadState {
  static constexpr size_t kContextSize = 64;
  static constexpr size_t kStateSize = 2 * 1 * 128;
  static constexpr size_t kWindowSize = 512;

  std::vector<float> state = std::vector<float>(kStateSize, 0.0f);
  std::vector<float> input = std::vector<float>(kContextSize + kWindowSize, 0.0f);

  void reset();
};

class SileroVAD {
 public:
  // Over the model image compiled into the library.
  SileroVAD();
  // Over other model bytes with the same inputs and outputs ("input" [T, 576] and "state"
  // [2, 1, 128] in, "output" [T] and "stateN" [2, 1, 128] out); the bytes must outlive the
  // object. Raises std::runtime_error when ONNX Runtime cannot be set up or the model not
  // loaded.
  SileroVAD(const uint8_t* model_data, size_t model_size);
  ~SileroVAD();
  SileroVAD(const SileroVAD&) = delete;
  SileroVAD& operator=(const SileroVAD&) = delete;

  // Runs the model on the state's context followed by `count` samples (at most 512; extra
  // ones are ignored; with fewer, the later input positions keep the previous call's
  // samples) and returns the speech probability. On success the state moves on: the model's
  // next state and the last 64 input samples as the next context. A failed run raises
  // std::runtime_error and leaves the state as it was.
  float predict(SileroVadState& state, const float* samples, size_t count) const;

  // The same for `count` consecutive windows of `window_samples` samples each (windows[i]
  // is window i), in as few runs as the batch limit allows: probabilities[i] gets window
  // i's probability, and the state moves on as `count` single-window calls in turn would
  // move it. A failed run raises std::runtime_error and leaves the state as it was before
  // the call.
  void predict(SileroVadState& state, const float* const* windows, size_t count, size_t window_samples,
               float* probabilities) const;

  // Windows per model run at most, so that a long stretch of audio given at once does not
  // make one huge batch.
  static constexpr size_t kMaxWindowsPerRun = 256;

  // The process-wide instance, created on the first call.
  static SileroVAD& shared();
  // The process-wide instance if it was created already, else null.
  static SileroVAD* shared_if_created();

  // The model image compiled into the library.
  static const uint8_t* embedded_model_data();
  static size_t embedded_model_size();

 private:
  void set_up(const uint8_t* model_data, size_t model_size);
  void release();
  // One run over `count` rows of 576 input samples from the recurrent `state` (256 values),
  // which it replaces with the next one.
  void run(const float* rows, size_t count, float* state, float* probabilities) const;
  void read_outputs(OrtValue* output, OrtValue* state_output, size_t count, float* state, float* probabilities) const;

  const OrtApi* api_ = nullptr;
  OrtEnv* env_ = nullptr;
  OrtSessionOptions* session_options_ = nullptr;
  OrtMemoryInfo* memory_info_ = nullptr;
  OrtSession* session_ = nullptr;
};

}  // namespace quillvane

#endif  // QUILLVANE_SILERO_VAD_H
