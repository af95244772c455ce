#include "core/transcriber.h"

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/path-utils.h"

namespace quillvane {
namespace {

constexpr uint32_t kLastModelArch = 5;

}  // namespace

Transcriber::Transcriber(const TranscriberOptions& options) : options(options) {
  switch (options.model_source) {
    case kModelSourceFiles:
      load_from_files(options.model_path, options.model_arch);
      break;
    case kModelSourceNone:
      break;
    case kModelSourceMemory:
      throw std::runtime_error("Loading speech models from memory is not available in this build");
    default:
      throw std::runtime_error("Invalid model source: " + std::to_string(options.model_source));
  }
}

void Transcriber::load_from_files(const char* path, uint32_t model_arch) {
  if (path == nullptr) throw std::runtime_error("Model path is null");
  if (model_arch > kLastModelArch) {
    throw std::runtime_error("Invalid model architecture: " + std::to_string(model_arch));
  }
  if (!std::filesystem::exists(path)) {
    throw std::runtime_error(std::string("Model directory does not exist at path '") + path + "'");
  }
  const std::string tokenizer = append_path_component(path, "tokenizer.bin");
  if (!std::filesystem::exists(tokenizer)) {
    throw std::runtime_error("Required tokenizer file does not exist at path '" + tokenizer + "'");
  }
  throw std::runtime_error("Speech models cannot be loaded by this build yet; use the option skip_transcription");
}

namespace {
[[noreturn]] void streams_unavailable() {
  throw std::runtime_error("Streams are not available in this build yet");
}
}  // namespace

int32_t Transcriber::create_stream() { streams_unavailable(); }
void Transcriber::free_stream(int32_t) { streams_unavailable(); }
void Transcriber::start_stream(int32_t) { streams_unavailable(); }
void Transcriber::stop_stream(int32_t) { streams_unavailable(); }
void Transcriber::add_audio_to_stream(int32_t, const float*, uint64_t, int32_t) { streams_unavailable(); }
void Transcriber::transcribe_stream(int32_t, uint32_t, transcript_t**) { streams_unavailable(); }
void Transcriber::transcribe_without_streaming(const float*, uint64_t, int32_t, uint32_t, transcript_t**) {
  streams_unavailable();
}

}  // namespace quillvane
