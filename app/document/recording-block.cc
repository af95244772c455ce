/*
 * Derives a block's length, end time and mixed samples from its two channels, counting the shorter
 * one as silent after its end.
 */
#include "app/document/recording-block.h"

#include <algorithm>

namespace quillvane::app {

std::int64_t RecordingBlock::length() const { return std::max(micAudio.size(), systemAudio.size()); }

Timestamp RecordingBlock::endTime() const { return startTime + static_cast<double>(length()) / kSampleRate; }

void RecordingBlock::appendMix(std::int64_t from, std::int64_t to, std::vector<float>& out) const {
  from = std::clamp<std::int64_t>(from, 0, length());
  to = std::clamp<std::int64_t>(to, from, length());
  const std::size_t start = out.size();
  micAudio.copyRange(from, to, out);
  // Zeros fill the part after the microphone channel ends, so later system samples have a slot to
  // be added to.
  out.resize(start + static_cast<std::size_t>(to - from), 0.0f);
  std::vector<float> system;
  systemAudio.copyRange(from, to, system);
  for (std::size_t i = 0; i < system.size(); ++i) out[start + i] += system[i];
}

}  // namespace quillvane::app
