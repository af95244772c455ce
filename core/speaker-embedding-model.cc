#include "core/speaker-embedding-model.h"

#include <algorithm>
#include <cstdio>
#include <memory>

#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/quillvane-tensor.h"
#include "core/quillvane-utils/logger.h"

// The model image, placed in the library's read-only data by a generated source file.
extern "C" {
extern const uint8_t qv_speaker_embedding_image_begin[] __attribute__((visibility("hidden")));
extern const uint8_t qv_speaker_embedding_image_end[] __attribute__((visibility("hidden")));
}

namespace quillvane {
namespace {

constexpr const char* kInputNames[] = {"waveform"};
constexpr const char* kOutputNames[] = {"embeddings"};

OrtModelRuntimeSettings speaker_runtime_settings() {
  return {"SpeakerEmbeddingModel",
          ORT_ENABLE_EXTENDED,
          {{"session.load_model_format", "ORT"},
           {"session.use_ort_model_bytes_directly", "1"},
           {"session.disable_prepacking", "1"}},
          true};
}

struct ValueReleaser {
  const OrtApi* api;
  void operator()(OrtValue* value) const {
    if (value != nullptr) api->ReleaseValue(value);
  }
};
using OwnedValue = std::unique_ptr<OrtValue, ValueReleaser>;

}  // namespace

SpeakerEmbeddingModel::SpeakerEmbeddingModel(bool log_ort_run)
    : runtime_(speaker_runtime_settings()), log_ort_run_(log_ort_run) {}

int SpeakerEmbeddingModel::load_from_memory(const uint8_t* data, size_t size) {
  const int result = runtime_.load_session_from_memory(data, size, &session_);
  if (result != 0) {
    session_ = nullptr;
    QV_LOG("Error: %d", result);
    return -1;
  }
  if (session_ == nullptr) {
    QV_LOG("%s", "Error: embedding_session is nullptr");
    return -1;
  }
  input_type_ = ort_get_input_type(runtime_.api(), session_, 0);
  return 0;
}

std::vector<float> SpeakerEmbeddingModel::padded_input(const float* audio, size_t count) {
  std::vector<float> input(kMinimumSamples, 0.0f);
  if (count == 0) return input;  // nothing to repeat
  for (size_t offset = 0; offset + count < kMinimumSamples; offset += count) {
    std::copy(audio, audio + count, input.begin() + static_cast<std::ptrdiff_t>(offset));
  }
  return input;
}

int SpeakerEmbeddingModel::calculate_embedding(const float* audio, size_t count, std::vector<float>* out_embedding) {
  if (out_embedding == nullptr) {
    QV_LOG("%s", "Error: out_embedding is nullptr");
    return -1;
  }
  if (session_ == nullptr) {
    QV_LOG("%s", "Error: embedding_session is nullptr");
    return -1;
  }
  // Audio is handed over as 32-bit floats; a model declaring another input type cannot take it.
  if (input_type_ != ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    QV_LOG("Error: the model's input element type %d is not float", static_cast<int>(input_type_));
    return -1;
  }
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
  OwnedValue input_value(input.create_ort_value(api, runtime_.memory_info()), ValueReleaser{api});
  if (!input_value) return -1;

  const OrtValue* inputs[] = {input_value.get()};
  OrtValue* output = nullptr;
  OrtStatus* status =
      ort_run(api, session_, kInputNames, inputs, 1, kOutputNames, 1, &output, "embedding_session", log_ort_run_);
  OwnedValue output_value(output, ValueReleaser{api});
  if (status != nullptr) {
    QV_LOG("ORT Error: %s", api->GetErrorMessage(status));
    api->ReleaseStatus(status);
    return -1;
  }

  const QuillvaneTensor embedding(api, output_value.get(), "embedding_tensor");
  out_embedding->clear();
  if (embedding.dtype() != QUILLVANE_DTYPE_FLOAT32) {
    std::fputs("Tensor data type is not float\n", stderr);
    return 0;
  }
  const float* values = embedding.data_as<const float>();
  out_embedding->assign(values, values + embedding.element_count());
  return 0;
}

const uint8_t* SpeakerEmbeddingModel::embedded_model_data() { return qv_speaker_embedding_image_begin; }

size_t SpeakerEmbeddingModel::embedded_model_size() {
  return static_cast<size_t>(qv_speaker_embedding_image_end - qv_speaker_embedding_image_begin);
}

}  // namespace quillvane
