/*
 * Checks the conversion between float samples and 16-bit PCM, and the mono WAV header written in
 * front of such samples. Single values are tested from a table and by a full round trip. A
 * complete file is then built as header first, samples after, and handed to the separate WAV
 * reader, so writer and reader must agree on the layout.
 */
#include "core/quillvane-utils/wav-pcm16.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/quillvane-utils/wav-reader.h"
#include "tests/case-name.h"

namespace quillvane::wav {
namespace {

uint32_t u32_at(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  // Goes from the highest byte down to build a little-endian value. The cast to unsigned char
  // keeps bytes of 0x80 and above from being sign-extended into the upper bits.
  for (int i = 3; i >= 0; --i) value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
  return value;
}

struct ScalingCase {
  float sample;
  int16_t value;
};

void PrintTo(const ScalingCase& c, std::ostream* out) { *out << c.sample << " -> " << c.value; }

class WavPcm16Scaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(WavPcm16Scaling, ScalesBy32768RoundsAndClamps) {
  EXPECT_EQ(pcm16_from_sample(GetParam().sample), GetParam().value);
}

// 1.0 scales to 32768, one above the int16_t range, so it clamps to 32767, while -1.0 fits
// exactly. 0.00004 scales to about 1.31 and rounds to 1; 0.00001 gives about 0.33 and rounds to 0.
// Infinities clamp to the limits and NaN becomes 0.
INSTANTIATE_TEST_SUITE_P(Samples, WavPcm16Scaling,
                         ::testing::Values(ScalingCase{0.5f, 16384}, ScalingCase{-0.5f, -16384},
                                           ScalingCase{0.25f, 8192}, ScalingCase{1.0f, 32767},
                                           ScalingCase{-1.0f, -32768}, ScalingCase{1.5f, 32767},
                                           ScalingCase{-1.5f, -32768}, ScalingCase{0.00004f, 1},
                                           ScalingCase{-0.00004f, -1}, ScalingCase{0.00001f, 0},
                                           ScalingCase{std::numeric_limits<float>::infinity(), 32767},
                                           ScalingCase{-std::numeric_limits<float>::infinity(), -32768},
                                           ScalingCase{std::numeric_limits<float>::quiet_NaN(), 0}),
                         [](const auto& info) { return quillvane::test::numberName(info.param.sample); });

// What was read from a file is written back unchanged, for every 16-bit value.
TEST(WavPcm16, EveryValueSurvivesAReadAndAWrite) {
  // The counter is an int because an int16_t could never exceed 32767 and end the loop.
  for (int value = -32768; value <= 32767; ++value) {
    ASSERT_EQ(pcm16_from_sample(sample_from_pcm16(static_cast<int16_t>(value))), value);
  }
  EXPECT_EQ(sample_from_pcm16(-32768), -1.0f);
  EXPECT_EQ(sample_from_pcm16(16384), 0.5f);
}

TEST(WavPcm16, WritesAMonoHeaderThatTheReaderWalks) {
  std::string bytes = mono_pcm16_header(3, 22050);
  ASSERT_EQ(bytes.size(), kHeaderSize);
  append_pcm16(std::vector<float>{0.5f, -1.0f, 0.25f}, bytes);
  EXPECT_EQ(bytes.substr(0, 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 36 remaining header bytes plus 3 samples of 2
  // bytes make 42.
  EXPECT_EQ(u32_at(bytes, 4), 42u);
  EXPECT_EQ(u32_at(bytes, 28), 44100u);                        // bytes per second
  // The second sample starts at 44 + 2 = 46. The explicit length is needed because the expected
  // text begins with a zero byte.
  EXPECT_EQ(bytes.substr(46, 2), std::string("\x00\x80", 2));  // -32768, little-endian

  const Layout layout = read_layout(bytes);
  ASSERT_EQ(layout.problem, LayoutProblem::kNone);
  ASSERT_TRUE(layout.format);
  EXPECT_EQ(layout.format->audio_format, 1);
  EXPECT_EQ(layout.format->channels, 1);
  EXPECT_EQ(layout.format->sample_rate, 22050u);
  EXPECT_EQ(layout.format->bits_per_sample, 16);
  EXPECT_EQ(layout.data_offset, kHeaderSize);
  EXPECT_EQ(layout.data_size, 6u);
  EXPECT_EQ(decode_mono(std::string_view(bytes).substr(layout.data_offset), *layout.format),
            (std::vector<float>{0.5f, -1.0f, 0.25f}));
}

TEST(WavPcm16, RefusesCountsWhoseSizesDoNotFit) {
  EXPECT_EQ(u32_at(mono_pcm16_header(kMaxMonoPcm16Samples, 48000), 4),
            36u + 2u * static_cast<uint32_t>(kMaxMonoPcm16Samples));
  // One sample above the limit gives an empty string instead of a header with wrapped sizes.
  EXPECT_TRUE(mono_pcm16_header(kMaxMonoPcm16Samples + 1, 48000).empty());
}

}  // namespace
}  // namespace quillvane::wav
