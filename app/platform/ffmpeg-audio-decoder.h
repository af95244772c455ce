// Decodes the first audio stream of any media file with FFmpeg and converts it to the
// document's format, 48 kHz mono 32-bit float. Runs on the caller's thread; may be
// cancelled from another thread and reports progress as it goes.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quillvane::app {

struct DecodedAudio {
  // Which step failed; each goes with one of the import's alert texts.
  enum class Failure {
    none,
    noAudioTrack,
    decoderUnavailable,
    readFailed,
    decodeFailed,
    converterUnavailable,
    conversionFailed,
    cancelled
  };
  Failure failure = Failure::none;
  std::string description;  // FFmpeg's text for the failure, when it has one
  std::vector<float> samples;
};

class FfmpegAudioDecoder {
 public:
  using Progress = std::function<void(double fraction)>;
  static constexpr int kSampleRate = 48000;

  static DecodedAudio decode(const std::filesystem::path& file, const std::atomic<bool>& cancelled,
                             const Progress& progress = {});
};

}  // namespace quillvane::app
