// Commands against the test's private PulseAudio server (PULSE_SERVER points at it) and
// audio files for it.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::app::test {

inline std::string shellQuoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Standard output of a shell command; nothing when it fails.
inline std::optional<std::string> commandOutput(const std::string& command) {
  FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
  if (pipe == nullptr) return std::nullopt;
  std::string out;
  char chunk[256];
  while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) out += chunk;
  if (pclose(pipe) != 0) return std::nullopt;
  return out;
}

// Loads a module; its index, or nothing.
inline std::optional<int> loadModule(const std::string& arguments) {
  const auto out = commandOutput("pactl load-module " + arguments);
  if (!out || out->empty()) return std::nullopt;
  return std::atoi(out->c_str());
}

inline bool unloadModule(int index) {
  return std::system(("pactl unload-module " + std::to_string(index)).c_str()) == 0;
}

// The index of a source by name, from "pactl list short sources".
inline std::optional<std::uint32_t> sourceIndex(const std::string& name) {
  const auto out = commandOutput("pactl list short sources");
  if (!out) return std::nullopt;
  std::size_t start = 0;
  while (start < out->size()) {
    const std::size_t end = out->find('\n', start);
    const std::string line = out->substr(start, end - start);
    const std::size_t tab = line.find('\t');
    if (tab != std::string::npos && line.substr(tab + 1, line.find('\t', tab + 1) - tab - 1) == name) {
      return static_cast<std::uint32_t>(std::stoul(line.substr(0, tab)));
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// Plays a file into a sink and waits until it has played.
inline bool playInto(const std::string& sink, const std::filesystem::path& file) {
  return std::system(("paplay -d " + shellQuoted(sink) + " " + shellQuoted(file.string())).c_str()) == 0;
}

// Speaks `text` into a 16-bit WAV file.
inline bool speak(const std::string& text, const std::filesystem::path& file) {
  return std::system(("espeak-ng -w " + shellQuoted(file.string()) + " " + shellQuoted(text)).c_str()) == 0;
}

// A sine tone of `seconds` at `frequency` Hz into a 48 kHz mono 16-bit WAV file.
inline bool tone(double frequency, double seconds, const std::filesystem::path& file) {
  const std::string command = "sox -V1 -n -r 48000 -c 1 -b 16 " + shellQuoted(file.string()) + " synth " +
                              std::to_string(seconds) + " sine " + std::to_string(frequency) + " vol 0.5";
  return std::system(command.c_str()) == 0;
}

inline double rms(const std::vector<float>& samples, std::size_t from = 0, std::size_t to = SIZE_MAX) {
  to = std::min(to, samples.size());
  if (from >= to) return 0.0;
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += double{samples[i]} * samples[i];
  return std::sqrt(sum / static_cast<double>(to - from));
}

}  // namespace quillvane::app::test
