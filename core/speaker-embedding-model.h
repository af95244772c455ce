// The speaker-embedding model: 16 kHz speech in, 512 values out whose cosine distance tells
// voices apart. It runs in ONNX Runtime from a model image in ONNX Runtime's own format that
// is compiled into the library and used in place, so the image is never copied.
//
// Set-up failures are logged and never raise; load and run failures are logged and
// returned as -1. Not thread-safe: the owner serialises calls (the transcriber's
// speaker_mutex).
#ifndef QUILLVANE_SPEAKER_EMBEDDING_MODEL_H
#define QUILLVANE_SPEAKER_EMBEDDING_MODEL_H

#include <onnxruntime_c_api.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/ort-utils/ort-model-runtime.h"

namespace quillvane {

class SpeakerEmbeddingModel {
 public:
  static constexpr size_t kMinimumSamples = 80000;  // 5 s at 16 kHz
  static constexpr size_t kEmbeddingSize = 512;

  explicit SpeakerEmbeddingModel(bool log_ort_run = false);
  ~SpeakerEmbeddingModel() = default;
  SpeakerEmbeddingModel(const SpeakerEmbeddingModel&) = delete;
  SpeakerEmbeddingModel& operator=(const SpeakerEmbeddingModel&) = delete;

  // Creates the session from a model image that must stay in memory, unchanged, for the
  // model's life. Returns 0, or -1 after a log line.
  int load_from_memory(const uint8_t* data, size_t size);

  // Fills out_embedding with the model's output for `count` samples of 16 kHz audio; audio
  // shorter than 5 s is first repeated into a 5 s buffer (see padded_input). Returns 0, or
  // -1 after a log line. A non-float output leaves out_embedding empty and returns 0.
  int calculate_embedding(const float* audio, size_t count, std::vector<float>* out_embedding);

  // The model input for audio shorter than kMinimumSamples: kMinimumSamples zeros with the
  // audio copied in at offsets 0, count, 2 * count, ... while a copy ends strictly before the
  // end. Empty audio gives silence.
  static std::vector<float> padded_input(const float* audio, size_t count);

  // The model image compiled into the library.
  static const uint8_t* embedded_model_data();
  static size_t embedded_model_size();

  bool is_loaded() const { return session_ != nullptr; }

 private:
  OrtModelRuntime runtime_;
  OrtSession* session_ = nullptr;  // owned by runtime_
  ONNXTensorElementDataType input_type_ = ONNX_TENSOR_ELEMENT_DATA_TYPE_UNDEFINED;
  bool log_ort_run_;
};

}  // namespace quillvane

#endif  // QUILLVANE_SPEAKER_EMBEDDING_MODEL_H
