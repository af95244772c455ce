// Real speech for the benchmarks: synthesised by espeak-ng
// (22,050 Hz, 16-bit mono WAV) and laid out between stretches of silence.
#ifndef QUILLVANE_BENCH_SPEECH_AUDIO_H
#define QUILLVANE_BENCH_SPEECH_AUDIO_H

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quillvane::bench_speech {

struct PcmAudio {
  std::vector<float> samples;
  int sample_rate = 0;
};

// Reads a mono 16-bit PCM WAV file; empty audio when the file is not one.
inline PcmAudio read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto u32 = [&](size_t at) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + at, 4);
    return v;
  };
  PcmAudio audio;
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0) return audio;
  for (size_t at = 12; at + 8 <= bytes.size();) {
    const uint32_t size = u32(at + 4);
    const char* id = bytes.data() + at;
    if (std::memcmp(id, "fmt ", 4) == 0 && at + 16 <= bytes.size()) {
      audio.sample_rate = static_cast<int>(u32(at + 12));
    } else if (std::memcmp(id, "data", 4) == 0) {
      const size_t count = std::min<size_t>(size, bytes.size() - at - 8) / 2;
      audio.samples.resize(count);
      for (size_t i = 0; i < count; ++i) {
        int16_t s;
        std::memcpy(&s, bytes.data() + at + 8 + 2 * i, 2);
        audio.samples[i] = static_cast<float>(s) / 32768.0f;
      }
      break;
    }
    at += 8 + size + (size & 1);
  }
  return audio;
}

// Speaks `text` with espeak-ng into a WAV file in `directory`; empty audio on failure.
inline PcmAudio synthesise_speech(const std::string& text, const std::filesystem::path& directory) {
  const std::filesystem::path wav = directory / "speech.wav";
  const std::string command = "espeak-ng -w '" + wav.string() + "' '" + text + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return read_wav(wav);
}

// Appends `seconds` of silence at `sample_rate`.
inline void append_silence(std::vector<float>& samples, double seconds, int sample_rate) {
  samples.insert(samples.end(), static_cast<size_t>(seconds * sample_rate), 0.0f);
}

}  // namespace quillvane::bench_speech

#endif  // QUILLVANE_BENCH_SPEECH_AUDIO_H
