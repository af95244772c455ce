/*
 * Checks the options and the files they name, loads the matching model and hands its ownership to
 * a segment transcriber. The model source selects between files and memory; the architecture then
 * selects the model class. Failures surface as exceptions, so a null result means only that no
 * speech model was asked for.
 */
#include "core/segment-transcriber-loader.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/error-context.h"
#include "core/non-streaming-segment-transcriber.h"
#include "core/path-utils.h"
#include "core/quillvane-model.h"
#include "core/quillvane-streaming-model.h"
#include "core/streaming-segment-transcriber.h"

namespace quillvane {
namespace {

constexpr uint32_t kLastNonStreamingArch = 1;  // tiny and base; 2 to 5 are streaming
constexpr uint32_t kLastModelArch = 5;

bool exists(const std::string& path) { return std::filesystem::exists(path); }

// Tests only that something exists at the path, so that a missing file is reported by its role and
// location before the model load begins.
void require_file(const std::string& path, const char* what) {
  if (!exists(path)) {
    throw std::runtime_error(std::string("Required ") + what + " file does not exist at path '" + path + "'");
  }
}

// Shared by both sources. The token rate is absent here because the non-streaming model already
// received it in its constructor; the streaming path gives it to the transcriber instead.
std::unique_ptr<SegmentTranscriber> non_streaming(std::unique_ptr<QuillvaneModel> model,
                                                  const TranscriberOptions& options) {
  return std::make_unique<NonStreamingSegmentTranscriber>(std::move(model), options.log_output_text);
}

std::unique_ptr<SegmentTranscriber> load_from_files(const TranscriberOptions& options) {
  const char* path = options.model_path;
  // Must come before the path is used, since building a std::string from a null pointer is
  // undefined.
  if (path == nullptr) throw std::runtime_error("Model path is null");
  // Architecture 5 passes and 6 is refused here, before the file system is touched.
  if (options.model_arch > kLastModelArch) {
    throw std::runtime_error("Invalid model architecture: " + std::to_string(options.model_arch));
  }
  if (!exists(path)) {
    throw std::runtime_error(std::string("Model directory does not exist at path '") + path + "'");
  }
  const std::string tokenizer = append_path_component(path, "tokenizer.bin");
  // Checked ahead of the branch because both kinds of model need the tokenizer.
  require_file(tokenizer, "tokenizer");
  const auto arch = static_cast<int32_t>(options.model_arch);
  if (options.model_arch <= kLastNonStreamingArch) {
    auto model =
        std::make_unique<QuillvaneModel>(options.log_ort_run, options.max_tokens_per_second, options.inference_threads);
    const std::string encoder = append_path_component(path, "encoder_model.ort");
    const std::string decoder = append_path_component(path, "decoder_model_merged.ort");
    require_file(encoder, "encoder model");
    require_file(decoder, "decoder model");
    // Names all three files, since the load takes them in a single call.
    const std::string files = "Failed to load Quillvane models from " + encoder + ", " + decoder + ", " + tokenizer;
    with_error_context(files.c_str(), [&] { model->load(encoder.c_str(), decoder.c_str(), tokenizer.c_str(), arch); });
    return non_streaming(std::move(model), options);
  }
  auto model = std::make_unique<QuillvaneStreamingModel>(options.log_ort_run, options.inference_threads);
  // The streaming model receives the directory itself and finds its own files there; only the
  // tokenizer has been checked by this point.
  model->load(path, tokenizer.c_str());
  return std::make_unique<StreamingSegmentTranscriber>(std::move(model), options.max_tokens_per_second,
                                                       options.log_output_text);
}

std::unique_ptr<SegmentTranscriber> load_from_memory(const TranscriberOptions& options) {
  // Architectures 2 to 5 are refused because the options' memory fields used below describe one
  // encoder, one decoder and a tokenizer, which go to the non-streaming model.
  if (options.model_arch > kLastNonStreamingArch && options.model_arch <= kLastModelArch) {
    throw std::runtime_error(
        "Streaming models cannot be loaded from memory with the current API. Use load_from_files instead.");
  }
  auto model =
      std::make_unique<QuillvaneModel>(options.log_ort_run, options.max_tokens_per_second, options.inference_threads);
  with_error_context("Failed to load Quillvane models from memory", [&] {
    model->load_from_memory(options.encoder_model_data, options.encoder_model_size, options.decoder_model_data,
                            options.decoder_model_size, options.tokenizer_data, options.tokenizer_size,
                            static_cast<int32_t>(options.model_arch));
  });
  return non_streaming(std::move(model), options);
}

}  // namespace

std::unique_ptr<SegmentTranscriber> load_segment_transcriber(const TranscriberOptions& options) {
  switch (options.model_source) {
    case kModelSourceFiles:
      return load_from_files(options);
    case kModelSourceMemory:
      return load_from_memory(options);
    case kModelSourceNone:
      // A valid choice rather than an error, so callers must be ready for a null pointer.
      return nullptr;
    default:
      throw std::runtime_error("Invalid model source: " + std::to_string(options.model_source));
  }
}

}  // namespace quillvane
