// The speaker-embedding model: 16 kHz speech in, 512 values out whose cosine distance tells
// voices apart. It runs in ONNX Runtime from a model image in ONNX Runtime's own format that
// is compiled into the library and used in place, so the image is never copied.
//
// Set-up, load and run failures raise std::runtime_error saying what is wrong; nothing is
// written. Not thread-safe: the owner serialises calls (the speaker identifier's lock).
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
  // model's life.
  void load_from_memory(const uint8_t* data, size_t size);

  // The model's output for `count` samples of 16 kHz audio; audio shorter than 5 s is first
  // repeated into a 5 s buffer (see padded_input). A model that is not loaded, takes or
  // gives other than float32 values, or fails to run raises.
  std::vector<float> calculate_embedding(const float* audio, size_t count);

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
