/*
 * Builds mono 16-bit PCM WAV data in memory, writing each number byte by byte so that it is
 * little-endian whatever the host's byte order. save_wav_data puts the header and the converted
 * samples into one buffer and writes that in a single call. The header and sample steps share no
 * state, so a caller can also use them separately.
 */
#include "core/wav-writer.h"

#include <algorithm>
#include <cstdio>

#include "core/quillvane-utils/wav-pcm16.h"

namespace quillvane {
namespace {

void put_u32(uint8_t* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<uint8_t>(value >> (8 * i));
}

void put_u16(uint8_t* at, uint16_t value) {
  at[0] = static_cast<uint8_t>(value);
  at[1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace

std::array<uint8_t, kWavHeaderSize> wav_header(uint32_t sample_rate, uint64_t sample_count) {
  const auto data_size = static_cast<uint32_t>(2 * sample_count);
  std::array<uint8_t, kWavHeaderSize> h{};
  std::copy_n("RIFF", 4, h.begin());
  // This size counts the bytes after itself: the 44-byte header less its first 8, plus the
  // samples, so 3 samples give 36 + 6 = 42.
  put_u32(&h[4], 36 + data_size);
  std::copy_n("WAVEfmt ", 8, h.begin() + 8);
  put_u32(&h[16], 16);
  put_u16(&h[20], 1);  // PCM
  put_u16(&h[22], 1);  // mono
  put_u32(&h[24], sample_rate);
  put_u32(&h[28], sample_rate * 2);
  put_u16(&h[32], 2);   // block align
  put_u16(&h[34], 16);  // bits per sample
  std::copy_n("data", 4, h.begin() + 36);
  put_u32(&h[40], data_size);
  return h;
}

void append_pcm16(const float* samples, size_t count, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  out.resize(at + 2 * count);
  for (size_t i = 0; i < count; ++i)
    put_u16(&out[at + 2 * i], static_cast<uint16_t>(wav::pcm16_from_sample(samples[i])));
}

bool save_wav_data(const char* path, const float* samples, size_t count, uint32_t sample_rate) {
  FILE* file = std::fopen(path, "wb");
  if (file == nullptr) {
    std::perror("Failed to open WAV file");
    return false;
  }
  const auto header = wav_header(sample_rate, count);
  std::vector<uint8_t> bytes(header.begin(), header.end());
  append_pcm16(samples, count, bytes);
  std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  return true;
}

}  // namespace quillvane
