// Real speech for the benchmarks: synthesised by espeak-ng and converted by sox to 16 kHz,
// the rate the engine works at.
#ifndef QUILLVANE_BENCH_SPEECH_AUDIO_H
#define QUILLVANE_BENCH_SPEECH_AUDIO_H

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/test-files.h"

namespace quillvane::bench_speech {

// Speaks `text` into 16 kHz mono samples, using `directory` for the files; empty on failure.
inline std::vector<float> synthesise_speech_16k(const std::string& text, const std::filesystem::path& directory) {
  using testing_files::quoted;
  const std::filesystem::path raw = directory / "speech.wav";
  const std::filesystem::path converted = directory / "speech-16k.wav";
  const std::string command = "espeak-ng -w " + quoted(raw.string()) + " " + quoted(text) + " && sox -V1 -D " +
                              quoted(raw.string()) + " -r 16000 -b 16 -c 1 " + quoted(converted.string()) +
                              " >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return {};
  return testing_files::read_wav_pcm16(converted);
}

// Appends `seconds` of silence at `sample_rate`.
inline void append_silence(std::vector<float>& samples, double seconds, int sample_rate) {
  samples.insert(samples.end(), static_cast<size_t>(seconds * sample_rate), 0.0f);
}

}  // namespace quillvane::bench_speech

#endif  // QUILLVANE_BENCH_SPEECH_AUDIO_H
