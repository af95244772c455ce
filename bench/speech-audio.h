// Real speech for the benchmarks: synthesised by espeak-ng and converted by sox to 16 kHz,
// the rate the engine works at.
#ifndef QUILLVANE_BENCH_SPEECH_AUDIO_H
#define QUILLVANE_BENCH_SPEECH_AUDIO_H

#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/espeak-speech.h"

namespace quillvane::bench_speech {

// Speaks `text` into 16 kHz mono samples, using `directory` for the files; empty on failure.
inline std::vector<float> synthesise_speech_16k(const std::string& text, const std::filesystem::path& directory) {
  return fixtures::speak(text, fixtures::Voice{}, 16000, directory);
}

// Appends `seconds` of silence at `sample_rate`.
inline void append_silence(std::vector<float>& samples, double seconds, int sample_rate) {
  samples.insert(samples.end(), static_cast<size_t>(seconds * sample_rate), 0.0f);
}

}  // namespace quillvane::bench_speech

#endif  // QUILLVANE_BENCH_SPEECH_AUDIO_H
