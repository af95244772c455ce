#include "core/transcriber-stream.h"

#include <filesystem>
#include <mutex>
#include <set>

#include "core/path-utils.h"
#include "core/quillvane-utils/debug-utils.h"
#include "core/resampler.h"
#include "core/wav-writer.h"

namespace quillvane {
namespace {

// Announces a dump file once per process, however often it is rewritten.
bool first_announcement(const std::string& path) {
  static std::mutex mutex;
  static std::set<std::string> announced;
  std::lock_guard<std::mutex> lock(mutex);
  return announced.insert(path).second;
}

}  // namespace

TranscriberStream::TranscriberStream(std::unique_ptr<VoiceActivityDetector> vad, int32_t id,
                                     const std::string& save_input_wav_path)
    : vad(std::move(vad)),
      output(std::make_unique<TranscriptStreamOutput>()),
      id(id),
      save_input_wav_path(save_input_wav_path) {
  if (save_input_wav_path.empty()) return;
  std::filesystem::create_directory(save_input_wav_path);
  std::filesystem::remove(dump_file_path());
}

void TranscriberStream::add_to_new_audio_buffer(const float* samples, uint64_t count, int32_t sample_rate) {
  save_audio_data_to_wav(samples, count, sample_rate);
  const std::vector<float> converted =
      resample_audio(std::vector<float>(samples, samples + count), static_cast<float>(sample_rate), 16000.0f);
  new_audio_buffer.insert(new_audio_buffer.end(), converted.begin(), converted.end());
}

std::string TranscriberStream::get_wav_filename() const {
  return id == -1 ? "input_batch.wav" : "input_" + std::to_string(id) + ".wav";
}

std::string TranscriberStream::dump_file_path() const {
  return append_path_component(save_input_wav_path, get_wav_filename());
}

void TranscriberStream::save_audio_data_to_wav(const float* samples, uint64_t count, int32_t sample_rate) {
  if (save_input_wav_path.empty()) return;
  if (samples != nullptr) {
    const size_t old_count = input_audio_buffer.size();
    input_audio_buffer.insert(input_audio_buffer.end(), samples, samples + count);
    input_sample_rate = sample_rate;
    if (input_audio_buffer.size() / 16000 == old_count / 16000) return;
  }
  const std::string path = dump_file_path();
  if (first_announcement(path)) QV_LOG("Saving audio data to WAV file: '%s'", path.c_str());
  save_wav_data(path.c_str(), input_audio_buffer.data(), input_audio_buffer.size(),
                static_cast<uint32_t>(input_sample_rate));
}

}  // namespace quillvane
