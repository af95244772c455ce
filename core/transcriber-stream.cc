#include "core/transcriber-stream.h"

namespace quillvane {

TranscriberStream::TranscriberStream(std::unique_ptr<VoiceActivityDetector> vad, int32_t id,
                                     const std::string& save_input_wav_path)
    : vad(std::move(vad)),
      output(std::make_unique<TranscriptStreamOutput>()),
      id(id),
      dump(save_input_wav_path, get_wav_filename()) {}

void TranscriberStream::add_to_new_audio_buffer(const float* samples, uint64_t count, int32_t sample_rate) {
  if (samples == nullptr || count == 0 || sample_rate <= 0) return;
  save_audio_data_to_wav(samples, count, sample_rate);
  const double rate = static_cast<double>(sample_rate);
  if (!resampler || resampler->from_rate() != rate) resampler.emplace(rate, 16000.0);
  resampler->process(samples, count, new_audio_buffer);
}

std::string TranscriberStream::get_wav_filename() const {
  return id == -1 ? "input_batch.wav" : "input_" + std::to_string(id) + ".wav";
}

void TranscriberStream::save_audio_data_to_wav(const float* samples, uint64_t count, int32_t sample_rate) {
  if (samples == nullptr) {
    dump.flush();
  } else {
    dump.append(samples, count, sample_rate);
  }
}

}  // namespace quillvane
