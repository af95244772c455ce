/*
 * Turns 16 kHz audio into a speaker embedding with one ONNX Runtime run per call. Construction
 * only prepares the runtime, so load_from_memory has to succeed before calculate_embedding, which
 * otherwise throws. Each calculation checks the declared input type, pads short audio, wraps the
 * samples in a tensor, runs the session and copies the values out. The session stays owned by the
 * runtime member.
 */
#include "core/speaker-embedding-model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/ort-utils/quillvane-tensor.h"

// The model image, placed in the library's read-only data by a generated source file.
extern "C" {
// The two symbols bracket the image, and its size is the distance between them.
extern const uint8_t qv_speaker_embedding_image_begin[] __attribute__((visibility("hidden")));
extern const uint8_t qv_speaker_embedding_image_end[] __attribute__((visibility("hidden")));
}

namespace quillvane {
namespace {

constexpr const char* kInputNames[] = {"waveform"};
constexpr const char* kOutputNames[] = {"embeddings"};

OrtModelRuntimeSettings speaker_runtime_settings() {
  // The image is in ORT format and its bytes are used directly, which is why they must outlive the
  // session.
  return {"SpeakerEmbeddingModel",
          ORT_ENABLE_EXTENDED,
          {{"session.load_model_format", "ORT"},
           {"session.use_ort_model_bytes_directly", "1"},
           {"session.disable_prepacking", "1"}},
          true};
}

}  // namespace

SpeakerEmbeddingModel::SpeakerEmbeddingModel(bool log_ort_run)
    : runtime_(speaker_runtime_settings()), log_ort_run_(log_ort_run) {}

void SpeakerEmbeddingModel::load_from_memory(const uint8_t* data, size_t size) {
  OrtSession* session = runtime_.load_session_from_memory(data, size);
  // Runs before session_ is set, so if a first load throws here, is_loaded() stays false.
  input_type_ = ort_get_input_type(runtime_.api(), session, 0);
  session_ = session;
}

std::vector<float> SpeakerEmbeddingModel::padded_input(const float* audio, size_t count) {
  std::vector<float> input(kMinimumSamples, 0.0f);
  if (count == 0) return input;  // nothing to repeat
  // The test is strict: 30000 samples are copied at 0 and 30000, and the last 20000 stay zero
  // because a third copy would end at 90000. With 40000 samples only one copy fits, as the second
  // would end exactly at 80000.
  for (size_t offset = 0; offset + count < kMinimumSamples; offset += count) {
    std::copy(audio, audio + count, input.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return input;
}

std::vector<float> SpeakerEmbeddingModel::calculate_embedding(const float* audio, size_t count) {
  if (session_ == nullptr) throw std::invalid_argument("The speaker embedding model is not loaded");
  // Audio is handed over as 32-bit floats; a model declaring another input type cannot take it.
  if (input_type_ != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    throw std::runtime_error("The speaker embedding model takes element type " +
                             std::to_string(static_cast<int>(input_type_)) + ", not float32");
  }
  // Declared outside the branch because samples may point into it until the run is over.
  std::vector<float> padded;
  const float* samples = audio;
  size_t sample_count = count;
  if (count < kMinimumSamples) {
    padded = padded_input(audio, count);
    samples = padded.data();
    sample_count = padded.size();
  }

  const OrtApi* api = runtime_.api();
  const QuillvaneTensor input({1, static_cast<int64_t>(sample_count)}, QUILLVANE_DTYPE_FLOAT32, samples, "waveform");
  OrtValueList inputs(api, 1);
  inputs[0] = input.create_ort_value(api, runtime_.memory_info());
  OrtValueList outputs(api, 1);
  ort_run(api, session_, kInputNames, inputs.inputs(), 1, kOutputNames, 1, outputs.data(), "embedding_session",
          log_ort_run_);
  const QuillvaneTensor embedding(api, outputs[0], "embedding_tensor");
  if (embedding.dtype() != QUILLVANE_DTYPE_FLOAT32) {
    throw std::runtime_error("The speaker embedding model gives element type code " +
                             std::to_string(embedding.dtype()) + ", not float32");
  }
  const float* values = embedding.data_as<const float>();
  // The values are copied into a vector of their own, so the result does not depend on the output
  // tensor.
  return std::vector<float>(values, values + embedding.element_count());
}

const uint8_t* SpeakerEmbeddingModel::embedded_model_data() { return qv_speaker_embedding_image_begin; }

size_t SpeakerEmbeddingModel::embedded_model_size() {
  return static_cast<size_t>(qv_speaker_embedding_image_end - qv_speaker_embedding_image_begin);
}

}  // namespace quillvane
