#include "wav-file.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace QuillvaneVoice {
namespace {

using Bytes = std::vector<uint8_t>;

struct Format {
  int channels = 0;
  int sampleRate = 0;
  int bits = 0;
};

uint16_t u16(const Bytes& b, uint64_t at) { return static_cast<uint16_t>(b[at] | (b[at + 1] << 8)); }

uint32_t u32(const Bytes& b, uint64_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

bool tagIs(const Bytes& b, uint64_t at, const char* tag) { return std::memcmp(b.data() + at, tag, 4) == 0; }

Bytes readFile(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) throw WAVError::fileNotFound(path);
  if (std::filesystem::is_directory(path, error)) {
    throw std::filesystem::filesystem_error("Cannot read WAV file", path,
                                            std::make_error_code(std::errc::is_a_directory));
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    throw std::filesystem::filesystem_error("Cannot read WAV file", path,
                                            std::error_code(errno, std::generic_category()));
  }
  Bytes bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) {
    throw std::filesystem::filesystem_error("Cannot read WAV file", path, std::make_error_code(std::errc::io_error));
  }
  return bytes;
}

Format readFormat(const Bytes& b, uint64_t body) {
  const int audioFormat = u16(b, body);
  Format format{u16(b, body + 2), static_cast<int>(u32(b, body + 4)), u16(b, body + 14)};
  if (audioFormat != 1) throw WAVError::unsupportedFormat(audioFormat);
  if (format.bits != 16 && format.bits != 24 && format.bits != 32) throw WAVError::unsupportedBitDepth(format.bits);
  return format;
}

float sampleAt(const Bytes& b, uint64_t at, int bits) {
  switch (bits) {
    case 16:
      return static_cast<float>(static_cast<int16_t>(u16(b, at))) * 0x1p-15f;
    case 24: {
      const uint32_t raw = u16(b, at) | static_cast<uint32_t>(b[at + 2]) << 16;
      // Moved to the top of a 32-bit word so that the arithmetic shift sign-extends it.
      const int32_t value = static_cast<int32_t>(raw << 8) >> 8;
      return static_cast<float>(value) * 0x1p-23f;
    }
    default:
      return static_cast<float>(static_cast<int32_t>(u32(b, at))) * 0x1p-31f;
  }
}

std::vector<float> decodeSamples(const Bytes& b, uint64_t start, uint64_t size, const Format& format) {
  const uint64_t bytesPerSample = static_cast<uint64_t>(format.bits) / 8;
  const uint64_t bytesPerFrame = static_cast<uint64_t>(format.channels) * bytesPerSample;
  const uint64_t frames = size / bytesPerFrame;  // a partial last frame is ignored
  std::vector<float> samples(frames);
  for (uint64_t frame = 0; frame < frames; ++frame) {
    const uint64_t at = start + frame * bytesPerFrame;
    float sum = 0;
    for (int channel = 0; channel < format.channels; ++channel) {
      sum += sampleAt(b, at + static_cast<uint64_t>(channel) * bytesPerSample, format.bits);
    }
    samples[frame] = format.channels == 1 ? sum : sum / static_cast<float>(format.channels);
  }
  return samples;
}

}  // namespace

WAVData loadWAVFile(const std::string& path) {
  const Bytes b = readFile(path);
  const uint64_t size = b.size();
  if (size < 4 || !tagIs(b, 0, "RIFF")) throw WAVError::invalidRIFF();
  if (size < 12 || !tagIs(b, 8, "WAVE")) throw WAVError::invalidWAVE();

  bool haveFormat = false;
  Format format;
  // Chunks are examined while their 8-byte header fits in the file; an empty data chunk
  // at the very end therefore yields no samples rather than an error.
  for (uint64_t at = 12; at + 8 <= size;) {
    const uint64_t chunkSize = u32(b, at + 4);
    const uint64_t body = at + 8;
    if (tagIs(b, at, "fmt ")) {
      if (chunkSize < 16 || body + chunkSize > size) throw WAVError::noFmtChunk();
      format = readFormat(b, body);
      haveFormat = true;
    } else if (tagIs(b, at, "data")) {
      if (!haveFormat || format.channels == 0) throw WAVError::noFmtChunk();
      if (body + chunkSize > size) throw WAVError::noDataChunk();
      return {decodeSamples(b, body, chunkSize, format), format.sampleRate};
    }
    // Chunks of odd size are followed by a pad byte.
    at = body + chunkSize + (chunkSize & 1);
  }
  throw haveFormat ? WAVError::noDataChunk() : WAVError::noFmtChunk();
}

}  // namespace QuillvaneVoice
