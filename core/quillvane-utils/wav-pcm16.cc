/*
 * Produces the two parts of a mono 16-bit WAV file, the header and the sample bytes, by appending
 * to a string. Values are split into bytes by shifts, low byte first, so the output is
 * little-endian on every host.
 */
#include "core/quillvane-utils/wav-pcm16.h"

#include <algorithm>
#include <cmath>

namespace quillvane::wav {
namespace {

void put_u32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void put_u16(std::string& out, uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

}  // namespace

int16_t pcm16_from_sample(float sample) {
  // Tested first because clamp lets NaN through and converting NaN to an integer is undefined.
  if (std::isnan(sample)) return 0;
  const float scaled = std::nearbyint(std::clamp(sample, -1.0f, 1.0f) * 32768.0f);
  // An input of 1.0 scales to 32768, one more than int16_t holds, so it is clamped a second time.
  return static_cast<int16_t>(std::clamp(scaled, -32768.0f, 32767.0f));
}

std::string mono_pcm16_header(uint64_t sample_count, uint32_t sample_rate) {
  if (sample_count > kMaxMonoPcm16Samples) return {};
  const auto data_size = static_cast<uint32_t>(sample_count * 2);
  std::string header;
  header.reserve(kHeaderSize);
  header += "RIFF";
  // Counts what follows this field: 44 header bytes less the first 8, plus the data. One sample
  // gives 38.
  put_u32(header, 36 + data_size);
  header += "WAVEfmt ";
  put_u32(header, 16);
  put_u16(header, 1);  // integer PCM
  put_u16(header, 1);  // one channel
  put_u32(header, sample_rate);
  put_u32(header, sample_rate * 2);  // bytes per second
  put_u16(header, 2);                // bytes per frame
  put_u16(header, 16);               // bits per sample
  header += "data";
  put_u32(header, data_size);
  return header;
}

void append_pcm16(std::span<const float> samples, std::string& out) {
  const size_t start = out.size();
  out.resize(start + 2 * samples.size());
  char* data = out.data() + start;
  for (size_t i = 0; i < samples.size(); ++i) {
    // Unsigned, so the shift brings in zeros: -2 becomes 0xFFFE and is written as FE FF.
    const auto value = static_cast<uint16_t>(pcm16_from_sample(samples[i]));
    data[2 * i] = static_cast<char>(value & 0xFF);
    data[2 * i + 1] = static_cast<char>(value >> 8);
  }
}

}  // namespace quillvane::wav
