// The streaming speech model (architectures 2 to 5). Audio is consumed incrementally: a
// stateful frontend turns each 80 ms chunk into feature frames, an encoder runs over a
// sliding window (16 * depth frames of left context plus the frames not yet emitted) and
// emits only frames that will not change any more, and an adapter turns them into the
// decoder's memory. The decoder half (cross keys and values of the whole memory, one token
// per step with a self-attention cache) is in quillvane-streaming-decoder.cc.
//
// All per-utterance data lives in a caller-owned QuillvaneStreamingState. Failures (bad
// input, a failed run, a graph whose outputs do not fit) raise std::runtime_error
// (std::invalid_argument for bad arguments) saying what is wrong; nothing is written. The
// model's mutex serialises process_audio_chunk, the window part of encode and decode_step;
// a state must not be used by two threads at once.
#ifndef QUILLVANE_QUILLVANE_STREAMING_MODEL_H
#define QUILLVANE_QUILLVANE_STREAMING_MODEL_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bin-tokenizer.h"
#include "core/ort-utils/ort-model-runtime.h"
#include "core/quillvane-streaming-config.h"
#include "core/quillvane-streaming-state.h"

namespace quillvane {

class QuillvaneStreamingModel {
 public:
  static constexpr size_t kMaxConfigSize = 1u << 20;

  // Sets up the ONNX Runtime environment and session options (inference_threads threads
  // per run, see configure_inference_threads); raises when ONNX Runtime cannot be set up.
  explicit QuillvaneStreamingModel(bool log_ort_run, int32_t inference_threads = 1);
  ~QuillvaneStreamingModel();
  QuillvaneStreamingModel(const QuillvaneStreamingModel&) = delete;
  QuillvaneStreamingModel& operator=(const QuillvaneStreamingModel&) = delete;

  // Reads "streaming_config.json", the five ".ort" graphs of `directory` and the tokenizer.
  // The configuration is range-checked and every graph checked against it. Throws
  // std::runtime_error "Failed to load Quillvane streaming models from <directory>: <what>".
  void load(const char* directory, const char* tokenizer_path);
  // Read and check the configuration; throw std::runtime_error saying what is wrong.
  void load_config(const char* path);
  void load_config_from_string(const std::string& text);

  // Runs the frontend over `count` samples, appends the feature frames to the state and
  // returns their number. Changes the state only once the run and every output succeeded,
  // so a failed chunk can be fed again.
  int process_audio_chunk(QuillvaneStreamingState* state, const float* samples, size_t count);

  // Encodes the feature frames that are stable (all of them when is_final), appends their
  // memory frames and returns their number. Changes the state only once everything
  // succeeded, so a failed call can be repeated.
  int encode(QuillvaneStreamingState* state, bool is_final);

  // Decoder (quillvane-streaming-decoder.cc).
  // Feeds one token after the cached ones and writes vocab_size scores to logits_out. A
  // state without encoded memory has nothing to decode and raises std::invalid_argument.
  void decode_step(QuillvaneStreamingState* state, int32_t token, float* logits_out);
  // Forgets the decoded tokens (the self-attention cache); the cross keys and values stay.
  void decoder_reset(QuillvaneStreamingState* state);
  // The text of a token list, special tokens left out.
  std::string tokens_to_text(const std::vector<int64_t>& tokens) const;

  const QuillvaneStreamingConfig& config() const { return config_; }

 private:
  // Loads `<directory>/<graph>.ort` and checks it against the configuration.
  OrtSession* load_graph(const std::string& directory, const char* graph);
  int read_frontend_outputs(QuillvaneStreamingState& state, OrtValue* const* outputs);
  std::vector<float> run_encoder_window(QuillvaneStreamingState& state, int window_start, int window_size,
                                        int new_frames);
  std::vector<float> run_adapter(QuillvaneStreamingState& state, std::vector<float>& selected, int new_frames);
  // Projects the memory into the cross-attention keys and values of the state.
  void compute_cross_kv(QuillvaneStreamingState& state);
  // Runs the decoder on one token after the cached ones; writes vocab_size scores.
  void run_decoder_step(QuillvaneStreamingState& state, int64_t token, float* logits_out);

  OrtModelRuntime runtime;
  OrtSession* frontend_session = nullptr;
  OrtSession* encoder_session = nullptr;
  OrtSession* adapter_session = nullptr;
  OrtSession* cross_kv_session = nullptr;
  OrtSession* decoder_kv_session = nullptr;
  std::unique_ptr<BinTokenizer> tokenizer;
  std::mutex mutex;
  QuillvaneStreamingConfig config_;
  bool log_ort_run;
};

}  // namespace quillvane

#endif  // QUILLVANE_QUILLVANE_STREAMING_MODEL_H
