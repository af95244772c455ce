// One contiguous stretch of recorded audio: a microphone and a system-audio channel.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/document/audio-channel.h"
#include "app/document/timestamp.h"

namespace quillvane::app {

struct RecordingBlock {
  // The persisted description of a block (the package's block object).
  struct CodableBlock {
    Timestamp startTime = 0.0;
    Timestamp endTime = 0.0;
    std::string micAudioFile;
    std::string systemAudioFile;
    bool operator==(const CodableBlock&) const = default;
  };

  static constexpr double kSampleRate = 48000.0;

  Timestamp startTime = 0.0;  // wall-clock time of the first sample
  AudioChannel micAudio;
  AudioChannel systemAudio;
  std::optional<std::string> micAudioFile;
  std::optional<std::string> systemAudioFile;

  // The channels may differ in length; the block is as long as the longer one.
  std::int64_t length() const;
  Timestamp endTime() const;
  // Appends the mix of samples [from, to) (clipped to the block): the sum of the two
  // channels, the shorter one padded with zeros.
  void appendMix(std::int64_t from, std::int64_t to, std::vector<float>& out) const;
};

}  // namespace quillvane::app
