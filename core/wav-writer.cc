#include "core/wav-writer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace quillvane {
namespace {

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

void put_u16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

void put_tag(std::vector<uint8_t>& out, const char* tag) { out.insert(out.end(), tag, tag + 4); }

}  // namespace

int16_t float_to_pcm16(float sample) {
  if (std::isnan(sample)) return INT16_MIN;
  const float scaled = std::clamp(sample, -1.0f, 1.0f) * 32768.0f;
  const int32_t truncated = static_cast<int32_t>(scaled);
  return static_cast<int16_t>(std::clamp<int32_t>(truncated, INT16_MIN, INT16_MAX));
}

bool save_wav_data(const char* path, const float* samples, size_t count, uint32_t sample_rate) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror("Failed to open WAV file");
    return false;
  }
  // Sizes are 32-bit fields; they are computed in 32-bit arithmetic as the format has them.
  const uint32_t data_size = static_cast<uint32_t>(2 * count);
  std::vector<uint8_t> bytes;
  bytes.reserve(44 + 2 * count);
  put_tag(bytes, "RIFF");
  put_u32(bytes, 36 + data_size);
  put_tag(bytes, "WAVE");
  put_tag(bytes, "fmt ");
  put_u32(bytes, 16);
  put_u16(bytes, 1);  // PCM
  put_u16(bytes, 1);  // mono
  put_u32(bytes, sample_rate);
  put_u32(bytes, sample_rate * 2);
  put_u16(bytes, 2);
  put_u16(bytes, 16);
  put_tag(bytes, "data");
  put_u32(bytes, data_size);
  for (size_t i = 0; i < count; ++i) put_u16(bytes, static_cast<uint16_t>(float_to_pcm16(samples[i])));
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return true;
}

}  // namespace quillvane
