// The WAV files of the document package: 16-bit PCM, one channel, at the document rate.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillvane::app {

class WavCodec {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr std::size_t kHeaderSize = 44;
  // The RIFF and data sizes are 32-bit: 36 + 2 × count must fit.
  static constexpr std::uint64_t kMaxSampleCount = (0xFFFFFFFFull - 36) / 2;

  // The 44-byte header for `sampleCount` samples. Throws DocumentError (fileWriteUnknown) when
  // the count does not fit the header's sizes, so that no corrupt file is written.
  static std::string encodeHeader(std::uint64_t sampleCount, int sampleRate = kSampleRate);
  // Appends the samples as signed 16-bit little-endian values.
  static void appendSamples(std::span<const float> samples, std::string& out);
  static std::string encode(std::span<const float> samples, int sampleRate = kSampleRate);

  // Reads the samples after the "data" chunk header to the end of the bytes (the chunk's
  // size and the "fmt " chunk are not used). Throws DocumentError (fileReadCorruptFile) for
  // fewer than 44 bytes, a missing RIFF/WAVE signature or no reachable "data" chunk.
  static std::vector<float> decode(std::string_view bytes);

  // Clipped to [-1, 1], scaled by 32767 and truncated toward zero; NaN becomes 0.
  static std::int16_t quantize(float sample);
};

}  // namespace quillvane::app
