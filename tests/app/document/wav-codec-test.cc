/*
 * Pins the WAV format at byte level: what encoding writes, how floats become 16-bit samples, and
 * which inputs decoding accepts or rejects. Expected bytes come from small little-endian helpers
 * defined here, so a byte-order mistake in the codec cannot cancel itself out. Round trips cover
 * the ordinary path, while hand-built chunk sequences and a parameterised suite reach the parser's
 * edge cases, where failure has to arrive as a DocumentError with a particular code.
 */
#include "app/document/wav-codec.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "app/document/document-error.h"

namespace quillvane::app {
namespace {

// Assembles a little-endian value from its highest byte down: 80 BB 00 00 becomes 0xBB80, which is
// 48000. The cast to unsigned char keeps bytes of 0x80 and above from being sign-extended into the
// upper bits. The caller must make sure that offset + 3 lies inside the string.
std::uint32_t u32At(const std::string& bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

std::string le32(std::uint32_t value) {
  std::string out;
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string sample16(std::int16_t value) {
  const auto bits = static_cast<std::uint16_t>(value);
  return std::string{static_cast<char>(bits & 0xFF), static_cast<char>(bits >> 8)};
}

TEST(WavCodec, WritesTheDocumentHeader) {
  const std::string bytes = WavCodec::encode(std::vector<float>{0.0f, 0.5f, -0.5f});
  // A 44-byte header plus three 2-byte samples. This is an assertion because the checks below read
  // at fixed offsets. The size at offset 4 leaves out the first 8 bytes, hence 42.
  ASSERT_EQ(bytes.size(), 50u);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  EXPECT_EQ(u32At(bytes, 4), 42u);
  EXPECT_EQ(bytes.substr(8, 8), "WAVEfmt ");
  EXPECT_EQ(u32At(bytes, 16), 16u);
  EXPECT_EQ(u32At(bytes, 20), 0x00010001u);  // PCM, one channel
  EXPECT_EQ(u32At(bytes, 24), 48000u);
  EXPECT_EQ(u32At(bytes, 28), 96000u);
  EXPECT_EQ(u32At(bytes, 32), 0x00100002u);  // alignment 2, 16 bits
  EXPECT_EQ(bytes.substr(36, 4), "data");
  EXPECT_EQ(u32At(bytes, 40), 6u);
  EXPECT_EQ(bytes.substr(46, 2), sample16(16384));
}

// Scaled by 32768, 0.99999 is about 32767.67; it rounds to 32768, which does not fit and must end
// as 32767, whereas -0.99999 may round to -32768. NaN has its own row because ordered comparisons
// with it are false, so clipping alone need not catch it.
TEST(WavCodec, QuantisesByClippingScalingAndRounding) {
  const std::pair<float, std::int16_t> cases[] = {{1.5f, 32767},      {-1.5f, -32768},
                                                  {1.0f, 32767},      {-1.0f, -32768},
                                                  {0.99999f, 32767},  {-0.99999f, -32768},
                                                  {0.0f, 0},          {1e-6f, 0},
                                                  {std::nanf(""), 0}, {std::numeric_limits<float>::infinity(), 32767}};
  for (const auto& [sample, expected] : cases) {
    EXPECT_EQ(WavCodec::quantize(sample), expected) << sample;
  }
}

TEST(WavCodec, RefusesAudioTooLongForTheHeaderSizes) {
  const std::string largest = WavCodec::encodeHeader(WavCodec::kMaxSampleCount);
  EXPECT_EQ(u32At(largest, 4), 36u + 2u * static_cast<std::uint32_t>(WavCodec::kMaxSampleCount));
  try {
    WavCodec::encodeHeader(WavCodec::kMaxSampleCount + 1);
    FAIL() << "an oversized header was written";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileWriteUnknown);
    EXPECT_NE(std::string(error.what()).find("too long for a WAV file"), std::string::npos);
  }
}

TEST(WavCodec, ReadsSamplesToTheEndOfTheFile) {
  std::string bytes = WavCodec::encode(std::vector<float>{1.0f, -1.0f, 0.25f});
  bytes += '\x01';  // an odd trailing byte is not a sample
  const auto samples = WavCodec::decode(bytes);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_EQ(samples[0], 32767.0f / 32768.0f);
  EXPECT_EQ(samples[1], -1.0f);
  EXPECT_EQ(samples[2], 0.25f);
  EXPECT_TRUE(WavCodec::decode(WavCodec::encode({})).empty());
}

TEST(WavCodec, SkipsOtherChunksIncludingOddSizedOnes) {
  std::string bytes = "RIFF" + le32(0) + "WAVE";
  bytes += "fmt " + le32(16) + std::string(16, '\0');
  bytes += "LIST" + le32(5) + "INFOx" + '\0';  // odd size, padded
  // The declared 999 bytes exceed the four that follow, yet two samples are expected: for the data
  // chunk, unlike the others, a size past the end is not an error.
  bytes += "data" + le32(999) + sample16(-32768) + sample16(16384);
  EXPECT_EQ(WavCodec::decode(bytes), (std::vector<float>{-1.0f, 0.5f}));
}

struct CorruptCase {
  const char* name;
  std::string bytes;
};

void PrintTo(const CorruptCase& c, std::ostream* out) { *out << c.name; }

class WavCodecCorrupt : public ::testing::TestWithParam<CorruptCase> {};

TEST_P(WavCodecCorrupt, FailsAsACorruptFile) {
  try {
    WavCodec::decode(GetParam().bytes);
    FAIL() << "decoded";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileReadCorruptFile);
  }
}

// In ChunkBeyondTheEnd the chunk body starts at offset 20, and 20 + 0xFFFFFFF0 wraps to 4 in 32
// bits, so a bounds check done in that width would accept it.
INSTANTIATE_TEST_SUITE_P(
    Cases, WavCodecCorrupt,
    ::testing::Values(CorruptCase{"Empty", ""},
                      CorruptCase{"TruncatedHeader", WavCodec::encode(std::vector<float>{0.1f}).substr(0, 43)},
                      CorruptCase{"NotRiff", "RIFX" + WavCodec::encode({}).substr(4)},
                      CorruptCase{"NotWave", WavCodec::encode({}).replace(8, 4, "AVI ")},
                      CorruptCase{"ChunkBeyondTheEnd",
                                  "RIFF" + le32(0) + "WAVE" + "fmt " + le32(0xFFFFFFF0u) + std::string(24, '\0')},
                      CorruptCase{"NoDataChunk", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) + std::string(16, '\0') +
                                                     "LIST" + le32(0)},
                      CorruptCase{"ChunkHeaderCutOff", "RIFF" + le32(0) + "WAVE" + "fmt " + le32(16) +
                                                           std::string(16, '\0') + "LIST" + le32(2) + "ab" + "dat"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace quillvane::app
