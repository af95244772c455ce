// The non-streaming encoder-decoder speech model (architectures tiny and base): the encoder
// runs once over a whole segment, then a merged decoder (one graph for the first step and
// the cached steps, chosen by "use_cache_branch") picks one token per step greedily until
// the end-of-text token or a budget of max_tokens_per_second tokens per second of audio.
//
// Failures (bad input, a model whose inputs do not match, an ONNX Runtime failure) raise
// std::runtime_error (std::invalid_argument for bad arguments) saying what is wrong; nothing
// is written. Not safe for concurrent calls: the caller serialises them (transcribe uses
// the shared allocator).
#ifndef QUILLVANE_QUILLVANE_MODEL_H
#define QUILLVANE_QUILLVANE_MODEL_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/bin-tokenizer.h"
#include "core/ort-utils/ort-model-runtime.h"

namespace quillvane {

class QuillvaneModel {
 public:
  // Sets up the ONNX Runtime environment and session options (inference_threads threads
  // per run, see configure_inference_threads); raises when ONNX Runtime cannot be set up.
  QuillvaneModel(bool log_ort_run, float max_tokens_per_second, int32_t inference_threads = 1);
  ~QuillvaneModel();
  QuillvaneModel(const QuillvaneModel&) = delete;
  QuillvaneModel& operator=(const QuillvaneModel&) = delete;

  // Loads the two ONNX Runtime format files (memory-mapped, used in place) and the
  // tokenizer; raises saying which file failed and why.
  void load(const char* encoder_path, const char* decoder_path, const char* tokenizer_path, int32_t arch);

  // The same from buffers. The two model buffers must outlive the model; the tokenizer
  // bytes are copied.
  void load_from_memory(const uint8_t* encoder_data, size_t encoder_size, const uint8_t* decoder_data,
                        size_t decoder_size, const uint8_t* tokenizer_data, size_t tokenizer_size, int32_t arch);

  // Decoder shape constants of architecture 0 (tiny) or 1 (base); any other value raises
  // std::invalid_argument and changes nothing.
  void set_model_options_from_arch(int32_t arch);

  // The decoder's shape constants of the architecture loaded (0 before a load).
  int32_t num_layers() const { return num_layers_; }
  int32_t num_heads() const { return num_heads_; }
  int32_t head_dim() const { return head_dim_; }
  int32_t hidden_size() const { return hidden_size_; }

  // The text (UTF-8, special tokens left out) of 16 kHz mono audio. Empty audio or a
  // model that is not loaded raises std::invalid_argument.
  std::string transcribe(const float* audio, size_t sample_count);

 private:
  OrtModelRuntime runtime;
  OrtSession* encoder_session = nullptr;
  OrtSession* decoder_session = nullptr;
  std::unique_ptr<BinTokenizer> tokenizer;
  int32_t num_layers_ = 0;
  int32_t num_heads_ = 0;
  int32_t head_dim_ = 0;
  int32_t hidden_size_ = 0;  // the model width; decoding does not need it
  float max_tokens_per_second;
  bool log_ort_run;
};

}  // namespace quillvane

#endif  // QUILLVANE_QUILLVANE_MODEL_H
