// The WAV files of the document package: 16-bit PCM, one channel, at the document rate,
// written and read with the shared WAV code (core/quillvane-utils).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/quillvane-utils/wav-pcm16.h"

namespace quillvane::app {

class WavCodec {
 public:
  static constexpr int kSampleRate = 48000;
  static constexpr std::size_t kHeaderSize = wav::kHeaderSize;
  // The RIFF and data sizes are 32-bit: 36 + 2 × count must fit.
  static constexpr std::uint64_t kMaxSampleCount = wav::kMaxMonoPcm16Samples;

  // The 44-byte header for `sampleCount` samples. Throws DocumentError (fileWriteUnknown) when
  // the count does not fit the header's sizes, so that no corrupt file is written.
  static std::string encodeHeader(std::uint64_t sampleCount, int sampleRate = kSampleRate);
  // Appends the samples as signed 16-bit little-endian values.
  static void appendSamples(std::span<const float> samples, std::string& out);
  static std::string encode(std::span<const float> samples, int sampleRate = kSampleRate);

  // Reads the samples after the "data" chunk header to the end of the bytes as mono 16-bit
  // (the chunk's declared size and the format are not used). Throws DocumentError
  // (fileReadCorruptFile) for fewer than 44 bytes, a missing RIFF/WAVE signature, a damaged
  // "fmt " chunk or no reachable "data" chunk.
  static std::vector<float> decode(std::string_view bytes);

  // The shared conversion: clipped to [-1, 1], scaled by 32768 and rounded to the nearest
  // value in -32768 ... 32767; NaN becomes 0.
  static std::int16_t quantize(float sample);
};

}  // namespace quillvane::app
