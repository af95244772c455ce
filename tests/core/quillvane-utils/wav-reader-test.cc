/*
 * Checks the WAV reader on files assembled in memory from small helpers: a format body and sample
 * bytes are wrapped in chunks, then in a RIFF header. Reading goes in two steps, first finding the
 * format and the data position, then decoding the data to mono floats. Tables cover sample widths,
 * channel mixes and malformed files; separate tests cover chunk skipping and oversized data
 * declarations.
 */
#include "core/quillvane-utils/wav-reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/case-name.h"

namespace quillvane::wav {
namespace {

// Writes the low `bytes` bytes of the value, lowest first, so le(0x8000, 2) gives 00 80. `bytes`
// must not exceed 4, since a shift by 32 bits is undefined.
std::string le(uint32_t value, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
  return out;
}

std::string chunk(const std::string& id, const std::string& body) {
  // The size field counts the body without its pad byte: a 5-byte body declares 5 but takes up 6
  // bytes.
  return id + le(static_cast<uint32_t>(body.size()), 4) + body + (body.size() % 2 ? std::string(1, '\0') : "");
}

std::string fmt(int channels, int bits, uint32_t rate = 16000, int format = 1) {
  // Bytes per second come before bytes per frame; 16000 Hz, mono, 16 bits gives 32000 and 2.
  return le(format, 2) + le(channels, 2) + le(rate, 4) + le(rate * channels * bits / 8, 4) +
         le(channels * bits / 8, 2) + le(bits, 2);
}

// The added 4 counts the "WAVE" tag, so a file without chunks declares a size of 4.
std::string riff(const std::string& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }

struct DecodeCase {
  const char* name;
  int channels;
  int bits;
  std::string data;
  std::vector<float> mono;
};

void PrintTo(const DecodeCase& c, std::ostream* out) { *out << c.name; }

class WavReaderDecode : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(WavReaderDecode, GivesEachFrameAsTheMeanOfItsChannels) {
  const DecodeCase& c = GetParam();
  const std::string bytes = riff(chunk("fmt ", fmt(c.channels, c.bits)) + chunk("data", c.data));
  const Layout layout = read_layout(bytes);
  ASSERT_EQ(layout.problem, LayoutProblem::kNone);
  EXPECT_EQ(decode_mono(std::string_view(bytes).substr(layout.data_offset, layout.data_size), *layout.format), c.mono);
}

// In the stereo case the first frame is 0.5 and 0, mean 0.25; the second is -0.5 and 0.25, mean
// -0.125. Three samples in two channels make one full frame, and the leftover sample is dropped.
// The expected values are exact binary fractions, so they can be compared without a tolerance.
INSTANTIATE_TEST_SUITE_P(
    Formats, WavReaderDecode,
    ::testing::Values(
        DecodeCase{"Mono16", 1, 16, le(0x8000, 2) + le(0x4000, 2) + le(0x7FFF, 2), {-1.0f, 0.5f, 32767.0f / 32768.0f}},
        // Left and right differ in every frame, so a channel read twice or skipped shows.
        DecodeCase{"Stereo16", 2, 16, le(0x4000, 2) + le(0, 2) + le(0xC000, 2) + le(0x2000, 2), {0.25f, -0.125f}},
        DecodeCase{"ThreeChannels16", 3, 16, le(0x6000, 2) + le(0, 2) + le(0, 2), {0.25f}},
        DecodeCase{"Mono24", 1, 24, le(0x800000, 3) + le(0x400000, 3), {-1.0f, 0.5f}},
        DecodeCase{"Mono32", 1, 32, le(0x80000000u, 4) + le(0x40000000, 4), {-1.0f, 0.5f}},
        DecodeCase{"PartialLastFrameIgnored", 2, 16, le(0x4000, 2) + le(0x4000, 2) + le(0x4000, 2), {0.5f}}),
    quillvane::test::NameOfCase());

TEST(WavReader, OnlyIntegerPcmOfWholeBytesIsDecoded) {
  EXPECT_TRUE(decode_mono(le(0, 4), Format{3, 1, 16000, 32}).empty());  // floating point
  EXPECT_TRUE(decode_mono(le(0, 2), Format{1, 1, 16000, 8}).empty());
  // With zero channels there is no frame to average, so the result is empty.
  EXPECT_TRUE(decode_mono(le(0, 2), Format{1, 0, 16000, 16}).empty());
}

TEST(WavReader, SkipsOtherChunksAndTheirPadBytes) {
  const std::string bytes =
      riff(chunk("LIST", "INFOx") + chunk("fmt ", fmt(1, 16, 8000)) + chunk("junk", "") + chunk("data", le(7, 2)));
  const Layout layout = read_layout(bytes);
  ASSERT_EQ(layout.problem, LayoutProblem::kNone);
  EXPECT_EQ(layout.format->sample_rate, 8000u);
  EXPECT_EQ(layout.data_offset, bytes.size() - 2);
  EXPECT_EQ(layout.data_size, 2u);
}

TEST(WavReader, ReportsTheDeclaredDataSizeEvenBeyondTheEnd) {
  // The data chunk is put together by hand so that it can declare 1000 bytes while only 2 follow.
  const std::string bytes = riff(chunk("fmt ", fmt(1, 16))) + "data" + le(1000, 4) + le(1, 2);
  const Layout layout = read_layout(bytes);
  ASSERT_EQ(layout.problem, LayoutProblem::kNone);
  EXPECT_EQ(layout.data_size, 1000u);
  EXPECT_EQ(layout.data_offset, bytes.size() - 2);
}

struct LayoutCase {
  const char* name;
  std::string bytes;
  LayoutProblem problem;
};

void PrintTo(const LayoutCase& c, std::ostream* out) { *out << c.name; }

class WavReaderLayout : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(WavReaderLayout, NamesTheFirstProblem) { EXPECT_EQ(read_layout(GetParam().bytes).problem, GetParam().problem); }

// A format body needs at least 16 bytes, so 14 are refused, as are 16 declared with only 8
// present. In the LIST case the declared 100 bytes swallow the data chunk behind it, so that chunk
// is not found.
INSTANTIATE_TEST_SUITE_P(
    Problems, WavReaderLayout,
    ::testing::Values(
        LayoutCase{"Empty", "", LayoutProblem::kNotRiff}, LayoutCase{"Rif", "RIF", LayoutProblem::kNotRiff},
        LayoutCase{"Rifx", "RIFX" + le(4, 4) + "WAVE", LayoutProblem::kNotRiff},
        LayoutCase{"NoWave", "RIFF" + le(4, 4) + "AVI ", LayoutProblem::kNotWave},
        LayoutCase{"RiffAlone", "RIFF" + le(4, 4), LayoutProblem::kNotWave},
        LayoutCase{"ShortFormat", riff(chunk("fmt ", std::string(14, '\0'))), LayoutProblem::kBadFormatChunk},
        LayoutCase{"FormatBeyondTheEnd", riff("fmt " + le(16, 4) + std::string(8, '\0')),
                   LayoutProblem::kBadFormatChunk},
        LayoutCase{"NoChunks", riff(""), LayoutProblem::kNoDataChunk},
        LayoutCase{"OnlyFormat", riff(chunk("fmt ", fmt(1, 16))), LayoutProblem::kNoDataChunk},
        LayoutCase{"ChunkBeyondTheEnd", riff("LIST" + le(100, 4) + chunk("data", "")), LayoutProblem::kNoDataChunk},
        LayoutCase{"DataHeaderCutOff", riff(chunk("fmt ", fmt(1, 16)) + "dat"), LayoutProblem::kNoDataChunk}),
    quillvane::test::NameOfCase());

}  // namespace
}  // namespace quillvane::wav
