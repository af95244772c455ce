/*
 * Turns a whole buffer of 16 kHz audio into text, keeping nothing between calls except the loaded
 * sessions, tokenizer and shape constants. Loading picks the decoder's shape for the architecture,
 * then sets up the encoder, the decoder and the tokenizer, and transcribe refuses to run until all
 * three exist. The encoder's result sits in a local EncoderOutput that the decoder works from, and
 * each token the decoder picks is fed back as its next input. The collected ids become text in one
 * go at the end.
 */
#include "core/quillvane-model.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/merged-decoder.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/ort-utils/quillvane-tensor.h"
#include "core/ort-utils/session-names.h"

namespace quillvane {
namespace {

constexpr int64_t kStartToken = 1;
constexpr int64_t kEndToken = 2;
constexpr float kSampleRate = 16000.0f;
constexpr const char* kSpaceMarker = "\xE2\x96\x81";  // "▁"

// Runs the encoder over the whole audio.
void run_encoder(const OrtModelRuntime& runtime, OrtSession* session, const float* audio, size_t count, bool log,
                 EncoderOutput& out) {
  const OrtApi* api = runtime.api();
  SessionNames input_names(runtime.allocator());
  SessionNames output_names(runtime.allocator());
  input_names.read(api, session, true);
  output_names.read(api, session, false);
  // Names are used by position below, input 0 as the audio and input 1 as the mask, so the counts
  // must be settled first.
  if (input_names.size() < 1 || input_names.size() > 2 || output_names.size() < 1) {
    throw std::runtime_error("Encoder declares " + std::to_string(input_names.size()) + " inputs and " +
                             std::to_string(output_names.size()) +
                             " outputs; expected the audio, optionally an attention mask, and at least one output");
  }
  // Dimensions after the second keep what the model declares, so the element count can expose a
  // wrong layout: 16,000 samples for an input [1, N, 2] would make 32,000 elements and be refused
  // below.
  std::vector<int64_t> shape = ort_get_input_shape(api, session, 0);
  if (shape.size() < 2) shape.resize(2, 1);
  shape[0] = 1;
  shape[1] = static_cast<int64_t>(count);
  const ONNXTensorElementDataType type = ort_get_input_type(api, session, 0);
  // Stays empty for any type but float32, so that one error covers a wrong type and a wrong size.
  std::optional<QuillvaneTensor> audio_tensor;
  if (type == ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT) {
    audio_tensor.emplace(shape, QUILLVANE_DTYPE_FLOAT32, nullptr, "encoder_input_tensor");
  }
  if (!audio_tensor || audio_tensor->element_count() != static_cast<int64_t>(count)) {
    throw std::runtime_error(std::string("Encoder input ") + input_names[0] +
                             " must be float32 holding the audio as [1, N], got element type " +
                             std::to_string(static_cast<int>(type)));
  }
  std::copy(audio, audio + count, audio_tensor->data_as<float>());

  OrtValueList inputs(api, input_names.size());
  inputs[0] = audio_tensor->create_ort_value(api, runtime.memory_info());
  if (input_names.size() == 2) {
    // A mask of ones marks every sample as real audio, since a single segment has no padding. It
    // is kept in out, not locally, so that it reaches the decoder with the hidden states.
    const std::vector<int64_t> ones(count, 1);
    out.attention_mask.emplace(std::vector<int64_t>{1, static_cast<int64_t>(count)}, QUILLVANE_DTYPE_INT64, ones.data(),
                               "encoder_attention_mask");
    inputs[1] = out.attention_mask->create_ort_value(api, runtime.memory_info());
  }
  OrtValueList outputs(api, output_names.size());
  ort_run(api, session, input_names.data(), inputs.inputs(), inputs.size(), output_names.data(), outputs.size(),
          outputs.data(), "encoder_session", log);
  inputs.release();
  out.hidden_states.emplace(api, outputs[0], "last_hidden_state_tensor");
}

}  // namespace

QuillvaneModel::QuillvaneModel(bool log_ort_run, float max_tokens_per_second, int32_t inference_threads)
    : runtime(quillvane_model_runtime_settings(inference_threads)),
      max_tokens_per_second(max_tokens_per_second),
      log_ort_run(log_ort_run) {}

QuillvaneModel::~QuillvaneModel() = default;

void QuillvaneModel::set_model_options_from_arch(int32_t arch) {
  struct Shape {
    int32_t layers, heads, head_dim, hidden_size;
  };
  // Indexed by arch, hence the range check before the lookup. In both rows heads x head_dim equals
  // hidden_size: 8 x 36 = 288 and 8 x 52 = 416.
  static constexpr Shape kShapes[] = {{6, 8, 36, 288}, {8, 8, 52, 416}};  // tiny, base
  if (arch != 0 && arch != 1) {
    throw std::invalid_argument("Invalid model architecture: " + std::to_string(arch) +
                                ", must be QUILLVANE_MODEL_ARCH_TINY (0) or QUILLVANE_MODEL_ARCH_BASE (1)");
  }
  const Shape& shape = kShapes[arch];
  num_layers_ = shape.layers;
  num_heads_ = shape.heads;
  head_dim_ = shape.head_dim;
  hidden_size_ = shape.hidden_size;
}

void QuillvaneModel::load(const char* encoder_path, const char* decoder_path, const char* tokenizer_path,
                          int32_t arch) {
  // Comes first so that a bad architecture is refused before a file is opened. If a later step of
  // a first load raises, the members after it stay null and transcribe reports the model as not
  // loaded.
  set_model_options_from_arch(arch);
  encoder_session = runtime.load_session(encoder_path);
  decoder_session = runtime.load_session(decoder_path);
  tokenizer = std::make_unique<BinTokenizer>(tokenizer_path, kSpaceMarker);
}

void QuillvaneModel::load_from_memory(const uint8_t* encoder_data, size_t encoder_size, const uint8_t* decoder_data,
                                      size_t decoder_size, const uint8_t* tokenizer_data, size_t tokenizer_size,
                                      int32_t arch) {
  set_model_options_from_arch(arch);
  encoder_session = runtime.load_session_from_memory(encoder_data, encoder_size);
  decoder_session = runtime.load_session_from_memory(decoder_data, decoder_size);
  tokenizer = std::make_unique<BinTokenizer>(tokenizer_data, tokenizer_size, kSpaceMarker);
}

std::string QuillvaneModel::transcribe(const float* audio, size_t sample_count) {
  if (audio == nullptr || sample_count == 0) throw std::invalid_argument("No audio to transcribe");
  if (encoder_session == nullptr || decoder_session == nullptr || tokenizer == nullptr) {
    throw std::invalid_argument("The speech model is not loaded");
  }
  EncoderOutput encoded;
  run_encoder(runtime, encoder_session, audio, sample_count, log_ort_run, encoded);

  MergedDecoder decoder(runtime, decoder_session, encoded, log_ort_run);
  decoder.prepare(num_layers_, num_heads_, head_dim_);
  std::vector<int64_t> tokens{kStartToken};
  int64_t next_input = kStartToken;
  // The budget is rounded up so that a very short clip still gets a step. At 6 tokens per second,
  // 24,000 samples are 1.5 s and allow 9 steps, while 800 samples give 0.3, rounded up to 1.
  const int max_steps =
      static_cast<int>(std::ceil(static_cast<float>(sample_count) / kSampleRate * max_tokens_per_second));
  for (int step = 0; step < max_steps; ++step) {
    const int64_t token = decoder.step(step, next_input);
    // Stored before the end test, so the list may hold both the start and the end token; the
    // tokenizer call below leaves them out of the text.
    tokens.push_back(token);
    if (token == kEndToken) break;
    next_input = token;
  }
  return tokenizer->tokens_to_text(tokens, true);
}

}  // namespace quillvane
