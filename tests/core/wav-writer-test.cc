/*
 * The tests write short float buffers with save_wav_data into a temporary directory, read the raw
 * bytes back and compare them at fixed offsets, so the expected layout is spelled out here and not
 * taken from a WAV reader. They rely on a 44-byte header, with the RIFF size at offset 4, the data
 * size at 40 and the first sample at 44. A parameterised table covers the conversion of single
 * samples, while the plain tests cover the header, empty input, overwriting and a path that cannot
 * be opened.
 */
#include "core/wav-writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/case-name.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using testing_files::i16_at;
using testing_files::read_bytes;
using testing_files::TemporaryDirectory;
using testing_files::u32_at;

TEST(WavWriter, EmptyFileIsAHeaderOnly) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "empty.wav";
  // A null sample pointer must be accepted as long as the count is zero.
  ASSERT_TRUE(save_wav_data(path.c_str(), nullptr, 0, 16000));
  const auto bytes = read_bytes(path);
  // The size is asserted, not just expected, because the checks below index into the bytes and
  // would run past the end of a shorter file.
  ASSERT_EQ(bytes.size(), 44u);
  EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 4), "RIFF");
  // The RIFF size leaves out its own 8 bytes of tag and length: 44 - 8 = 36.
  EXPECT_EQ(u32_at(bytes, 4), 36u);
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WAVEfmt ");
  EXPECT_EQ(u32_at(bytes, 40), 0u);
}

TEST(WavWriter, HeaderDescribesMono16BitAtTheGivenRate) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "h.wav";
  const float samples[3] = {0.0f, 0.1f, -0.1f};
  ASSERT_TRUE(save_wav_data(path.c_str(), samples, 3, 48000));
  const auto b = read_bytes(path);
  // Three samples of two bytes follow the header: 44 + 3 * 2 = 50, which makes the RIFF size 42
  // and the data size 6.
  ASSERT_EQ(b.size(), 50u);
  EXPECT_EQ(u32_at(b, 4), 42u);
  EXPECT_EQ(u32_at(b, 16), 16u);
  EXPECT_EQ(b[20] | (b[21] << 8), 1);  // PCM
  EXPECT_EQ(b[22] | (b[23] << 8), 1);  // channels
  EXPECT_EQ(u32_at(b, 24), 48000u);
  // Byte rate is the sample rate times the block align: 48000 * 2 = 96000.
  EXPECT_EQ(u32_at(b, 28), 96000u);
  EXPECT_EQ(b[32] | (b[33] << 8), 2);   // block align
  EXPECT_EQ(b[34] | (b[35] << 8), 16);  // bits
  EXPECT_EQ(std::string(b.begin() + 36, b.begin() + 40), "data");
  EXPECT_EQ(u32_at(b, 40), 6u);
}

struct SampleCase {
  float input;
  int16_t expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// SampleCase; without it a failing case would print as raw bytes.
void PrintTo(const SampleCase& c, std::ostream* out) { *out << c.input << " -> " << c.expected; }

class WavSampleConversion : public testing::TestWithParam<SampleCase> {};

// The engine's files use the shared conversion: x32768 rounded to the nearest value,
// clamped, NaN as silence.
TEST_P(WavSampleConversion, ClampsScalesAndRounds) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "s.wav";
  const float sample = GetParam().input;
  ASSERT_TRUE(save_wav_data(path.c_str(), &sample, 1, 16000));
  EXPECT_EQ(i16_at(read_bytes(path), 44), GetParam().expected);
}

// The tiny inputs tell rounding from truncation: 0.00003 * 32768 is about 0.98 and must give 1,
// while -0.00001 gives about -0.33 and must give 0. 1.0 scales to 32768, one above the int16_t
// maximum, so it clamps to 32767, whereas -1.0 fits exactly.
INSTANTIATE_TEST_SUITE_P(Table, WavSampleConversion,
                         testing::Values(SampleCase{1.5f, 32767}, SampleCase{1.0f, 32767}, SampleCase{-1.0f, -32768},
                                         SampleCase{-1.5f, -32768}, SampleCase{0.5f, 16384}, SampleCase{-0.00001f, 0},
                                         SampleCase{0.00003f, 1}, SampleCase{-0.00003f, -1}, SampleCase{-0.5f, -16384},
                                         SampleCase{NAN, 0}),
                         [](const auto& info) { return quillvane::test::numberName(info.param.input); });

TEST(WavWriter, ReplacesAnExistingFileAndReportsUnopenablePaths) {
  TemporaryDirectory dir;
  const auto path = dir.path() / "r.wav";
  const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  ASSERT_TRUE(save_wav_data(path.c_str(), samples, 4, 16000));
  // The second write is shorter on purpose: 44 + 2 = 46 bytes remain only if the old 52-byte file
  // was truncated.
  ASSERT_TRUE(save_wav_data(path.c_str(), samples, 1, 16000));
  EXPECT_EQ(read_bytes(path).size(), 46u);

  testing::internal::CaptureStderr();
  // The "missing" directory is never created, so opening the file fails.
  EXPECT_FALSE(save_wav_data((dir.path() / "missing" / "x.wav").c_str(), samples, 1, 16000));
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Failed to open WAV file: ", 0), 0u);
}

}  // namespace
}  // namespace quillvane
