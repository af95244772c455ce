#include "app/document/wav-codec.h"

#include <algorithm>
#include <cmath>

#include "app/document/document-error.h"

namespace quillvane::app {
namespace {

void putU32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

void putU16(std::string& out, std::uint16_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>(value >> 8);
}

std::uint32_t getU32(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

[[noreturn]] void corrupt(const std::string& why) {
  throw DocumentError(DocumentError::Code::fileReadCorruptFile, "Not a readable WAV file: " + why);
}

}  // namespace

std::string WavCodec::encodeHeader(std::uint64_t sampleCount, int sampleRate) {
  if (sampleCount > kMaxSampleCount) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown,
                        "Audio of " + std::to_string(sampleCount) +
                            " samples is too long for a WAV file (at most " +
                            std::to_string(kMaxSampleCount) + " samples)");
  }
  const auto dataSize = static_cast<std::uint32_t>(sampleCount * 2);
  std::string header;
  header.reserve(kHeaderSize);
  header += "RIFF";
  putU32(header, 36 + dataSize);
  header += "WAVEfmt ";
  putU32(header, 16);
  putU16(header, 1);  // integer PCM
  putU16(header, 1);  // one channel
  putU32(header, static_cast<std::uint32_t>(sampleRate));
  putU32(header, static_cast<std::uint32_t>(sampleRate) * 2);
  putU16(header, 2);
  putU16(header, 16);
  header += "data";
  putU32(header, dataSize);
  return header;
}

std::int16_t WavCodec::quantize(float sample) {
  if (std::isnan(sample)) return 0;
  return static_cast<std::int16_t>(std::clamp(sample, -1.0f, 1.0f) * 32767.0f);
}

void WavCodec::appendSamples(std::span<const float> samples, std::string& out) {
  const std::size_t start = out.size();
  out.resize(start + 2 * samples.size());
  char* data = out.data() + start;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const auto value = static_cast<std::uint16_t>(quantize(samples[i]));
    data[2 * i] = static_cast<char>(value & 0xFF);
    data[2 * i + 1] = static_cast<char>(value >> 8);
  }
}

std::string WavCodec::encode(std::span<const float> samples, int sampleRate) {
  std::string bytes = encodeHeader(samples.size(), sampleRate);
  appendSamples(samples, bytes);
  return bytes;
}

std::vector<float> WavCodec::decode(std::string_view bytes) {
  if (bytes.size() < kHeaderSize) corrupt("shorter than a WAV header");
  if (bytes.substr(0, 4) != "RIFF" || bytes.substr(8, 4) != "WAVE") corrupt("no RIFF/WAVE signature");
  std::size_t offset = 12;
  while (true) {
    if (bytes.size() < offset || bytes.size() - offset < 8) corrupt("no data chunk");
    const std::string_view id = bytes.substr(offset, 4);
    const std::uint64_t size = getU32(bytes, offset + 4);
    if (id == "data") break;
    const std::uint64_t next = offset + 8 + size + (size % 2);
    if (next > bytes.size()) corrupt("no data chunk");
    offset = static_cast<std::size_t>(next);
  }
  const std::size_t start = offset + 8;
  const std::size_t count = (bytes.size() - start) / 2;
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) {
    const auto low = static_cast<unsigned char>(bytes[start + 2 * i]);
    const auto high = static_cast<unsigned char>(bytes[start + 2 * i + 1]);
    const auto value = static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    samples[i] = static_cast<float>(value) / 32768.0f;
  }
  return samples;
}

}  // namespace quillvane::app
