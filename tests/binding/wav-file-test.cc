// The WAV reader on files written by the test: sample formats, channel mixing, chunk
// walking and every refusal, in the order the reader checks them.
#include "binding/wav-file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/core/test-files.h"

namespace {

using Bytes = std::vector<uint8_t>;
using QuillvaneVoice::WAVError;
using Kind = QuillvaneVoice::WAVError::Kind;

// Builds WAV files byte by byte, writes each to a temporary directory and compares what
// loadWAVFile returns or throws. The put functions append little-endian fields, chunk and fmtBody
// assemble the parts, and riff joins them into a file. Two parameterised suites take their files
// from tables, one of readable files with the expected samples and one of refused files with the
// expected error. The closing tests use paths that cannot be read as a file and a recording made
// by sox.
void put16(Bytes& b, uint32_t v) {
  b.push_back(v & 0xFF);
  b.push_back((v >> 8) & 0xFF);
}
// Low half first, so 0x12345678 becomes 78 56 34 12.
void put32(Bytes& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
void putTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(tag[i]));
}

// The declared size is separate from the body so that a case can make them disagree, such as 40
// declared over 16 bytes present, or 3 declared over 4 when the last one is padding.
Bytes chunk(const char* tag, const Bytes& body, uint32_t declaredSize) {
  Bytes b;
  putTag(b, tag);
  put32(b, declaredSize);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}
Bytes chunk(const char* tag, const Bytes& body) { return chunk(tag, body, static_cast<uint32_t>(body.size())); }

// Gives the 16 bytes of a plain format chunk. The byte rate and frame size are derived: 48000 Hz,
// 2 channels and 16 bits give 192000 bytes per second and 4 bytes per frame. With 0 channels both
// become 0.
Bytes fmtBody(int format, int channels, int rate, int bits) {
  Bytes b;
  put16(b, format);
  put16(b, channels);
  put32(b, rate);
  put32(b, rate * channels * bits / 8);
  put16(b, channels * bits / 8);
  put16(b, bits);
  return b;
}

Bytes riff(const std::vector<Bytes>& chunks) {
  Bytes b;
  putTag(b, "RIFF");
  put32(b, 0);  // the reader ignores the RIFF size
  putTag(b, "WAVE");
  for (const Bytes& c : chunks) b.insert(b.end(), c.begin(), c.end());
  return b;
}

// The cast wraps negative values into two's complement: -32768 becomes 0x8000 and is stored as 00
// 80.
Bytes pcm16(std::initializer_list<int> values) {
  Bytes b;
  for (int v : values) put16(b, static_cast<uint16_t>(v));
  return b;
}

Bytes pcm32(std::initializer_list<uint32_t> values) {
  Bytes b;
  for (uint32_t v : values) put32(b, v);
  return b;
}

Bytes mono16(std::initializer_list<int> values, int rate = 16000) {
  return riff({chunk("fmt ", fmtBody(1, 1, rate, 16)), chunk("data", pcm16(values))});
}

struct ReadCase {
  const char* name;
  Bytes file;
  std::vector<float> samples;
  int sampleRate;
};

// Without this, GoogleTest would print a failing parameter as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class WAVFileReads : public ::testing::TestWithParam<ReadCase> {};

TEST_P(WAVFileReads, GivesMonoFloatSamplesAndTheFileRate) {
  quillvane::testing_files::TemporaryDirectory dir;
  const std::string path = (dir.path() / "in.wav").string();
  quillvane::testing_files::write_bytes(path, GetParam().file);
  const QuillvaneVoice::WAVData data = QuillvaneVoice::loadWAVFile(path);
  // The floats are compared exactly, with no tolerance, so a case may only expect values that a
  // float can hold, such as 32767/32768.
  EXPECT_THAT(data.audioData, ::testing::ElementsAreArray(GetParam().samples));
  EXPECT_EQ(data.sampleRate, GetParam().sampleRate);
}

// Samples are divided by the full scale of their depth: 16384 / 32768 is 0.5, and the 24-bit bytes
// FF FF FF are -1, giving -2^-23. Channels are averaged per frame: 16384, 16384 and -8192 sum to
// 24576, a third of that is 8192, hence 0.25. Three samples in a stereo file make one whole frame,
// and the third is dropped.
INSTANTIATE_TEST_SUITE_P(
    WAVFile, WAVFileReads,
    ::testing::Values(
        ReadCase{"Mono16", mono16({0, 16384, -32768, 32767}, 22050), {0.0f, 0.5f, -1.0f, 32767.0f / 32768.0f}, 22050},
        ReadCase{"StereoIsTheMeanOfItsChannels",
                 riff({chunk("fmt ", fmtBody(1, 2, 48000, 16)), chunk("data", pcm16({16384, -16384, 16384, 0}))}),
                 {0.0f, 0.25f},
                 48000},
        ReadCase{"ThreeChannels",
                 riff({chunk("fmt ", fmtBody(1, 3, 8000, 16)), chunk("data", pcm16({16384, 16384, -8192}))}),
                 {0.25f},
                 8000},
        ReadCase{"Signed24",
                 riff({chunk("fmt ", fmtBody(1, 1, 16000, 24)),
                       chunk("data", {0x00, 0x00, 0x80, 0x00, 0x00, 0x40, 0xFF, 0xFF, 0xFF})}),
                 {-1.0f, 0.5f, -0x1p-23f},
                 16000},
        ReadCase{"Signed32",
                 riff({chunk("fmt ", fmtBody(1, 1, 16000, 32)), chunk("data", pcm32({0x40000000u, 0x80000000u, 1u}))}),
                 {0.5f, -1.0f, 0x1p-31f},
                 16000},
        ReadCase{"AListChunkIsSkipped",
                 riff({chunk("fmt ", fmtBody(1, 1, 16000, 16)), chunk("LIST", Bytes(26, 'x')),
                       chunk("data", pcm16({8192}))}),
                 {0.25f},
                 16000},
        ReadCase{"AnOddSizedChunkIsFollowedByItsPadByte",
                 riff({chunk("fmt ", fmtBody(1, 1, 16000, 16)), chunk("LIST", Bytes{'a', 'b', 'c', 0}, 3),
                       chunk("data", pcm16({8192}))}),
                 {0.25f},
                 16000},
        ReadCase{"ALongerFormatChunk",
                 riff({chunk("fmt ",
                             [] {
                               // Two more bytes make the format chunk 18 bytes long; the reader
                               // must step over them by the declared size to find the data chunk.
                               Bytes b = fmtBody(1, 1, 16000, 16);
                               put16(b, 0);
                               return b;
                             }()),
                       chunk("data", pcm16({-16384}))}),
                 {-0.5f},
                 16000},
        ReadCase{"APartialLastFrameIsIgnored",
                 riff({chunk("fmt ", fmtBody(1, 2, 16000, 16)), chunk("data", pcm16({16384, 16384, 100}))}),
                 {0.5f},
                 16000},
        ReadCase{"AnEmptyDataChunkAtTheEndGivesNoSamples", mono16({}), {}, 16000}),
    [](const ::testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  Bytes file;
  WAVError expected;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class WAVFileRefuses : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(WAVFileRefuses, WithTheFirstFailingCheck) {
  quillvane::testing_files::TemporaryDirectory dir;
  const std::string path = (dir.path() / "in.wav").string();
  quillvane::testing_files::write_bytes(path, GetParam().file);
  try {
    QuillvaneVoice::loadWAVFile(path);
    FAIL() << "read without error";
  } catch (const WAVError& error) {
    // Compares the whole error, so an unsupported format or depth must also carry the right
    // number.
    EXPECT_EQ(error, GetParam().expected) << error.what();
    EXPECT_STRNE(error.what(), "");
  }
}

// Takes the file by value, so cutting it leaves kGood intact for the other cases.
Bytes withSize(Bytes file, size_t size) {
  file.resize(size);
  return file;
}

// 52 bytes: 12 of header, 24 for the format chunk, 8 of data header and 8 of samples.
const Bytes kGood = mono16({1, 2, 3, 4});

// Several files break more than one rule, and the expected error shows which check comes first:
// format 6 with 8 bits is refused for its format. Ten bytes hold the RIFF tag but not all of WAVE.
// Zero channels leave no frame size and count as a missing format chunk. Cutting 3 bytes from
// kGood leaves 5 of the 8 declared data bytes, which is refused instead of read in part.
INSTANTIATE_TEST_SUITE_P(
    WAVFile, WAVFileRefuses,
    ::testing::Values(
        RefusalCase{"Empty", {}, WAVError::invalidRIFF()},
        RefusalCase{"ThreeBytes", {'R', 'I', 'F'}, WAVError::invalidRIFF()},
        RefusalCase{"NotRiff",
                    [] {
                      // Turns the tag into "RIFX", so a check of only the first three letters
                      // would let it through.
                      Bytes b = kGood;
                      b[3] = 'X';
                      return b;
                    }(),
                    WAVError::invalidRIFF()},
        RefusalCase{"TenBytes", withSize(kGood, 10), WAVError::invalidWAVE()},
        RefusalCase{"NotWave",
                    [] {
                      Bytes b = kGood;
                      // Byte 11 is the last letter of WAVE; the RIFF tag stays valid, so the
                      // second check is the one that fails.
                      b[11] = 'X';
                      return b;
                    }(),
                    WAVError::invalidWAVE()},
        RefusalCase{"FloatFormat", riff({chunk("fmt ", fmtBody(3, 1, 16000, 32)), chunk("data", pcm32({0}))}),
                    WAVError::unsupportedFormat(3)},
        RefusalCase{"ExtensibleFormat",
                    riff({chunk("fmt ", fmtBody(0xFFFE, 2, 44100, 24)), chunk("data", Bytes(6, 0))}),
                    WAVError::unsupportedFormat(0xFFFE)},
        RefusalCase{"FormatIsCheckedBeforeDepth", riff({chunk("fmt ", fmtBody(6, 1, 8000, 8))}),
                    WAVError::unsupportedFormat(6)},
        RefusalCase{"EightBit", riff({chunk("fmt ", fmtBody(1, 1, 8000, 8)), chunk("data", {0x80})}),
                    WAVError::unsupportedBitDepth(8)},
        RefusalCase{"ShortFormatChunk", riff({chunk("fmt ", withSize(fmtBody(1, 1, 16000, 16), 14))}),
                    WAVError::noFmtChunk()},
        RefusalCase{"FormatChunkPastTheEnd", riff({chunk("fmt ", fmtBody(1, 1, 16000, 16), 40)}),
                    WAVError::noFmtChunk()},
        RefusalCase{"DataBeforeFormat", riff({chunk("data", pcm16({1})), chunk("fmt ", fmtBody(1, 1, 16000, 16))}),
                    WAVError::noFmtChunk()},
        RefusalCase{"NoChunks", riff({}), WAVError::noFmtChunk()},
        RefusalCase{"NoFrames", riff({chunk("fmt ", fmtBody(1, 0, 16000, 16)), chunk("data", pcm16({1}))}),
                    WAVError::noFmtChunk()},
        RefusalCase{"NoData", riff({chunk("fmt ", fmtBody(1, 1, 16000, 16)), chunk("LIST", Bytes(4, 'x'))}),
                    WAVError::noDataChunk()},
        RefusalCase{"TruncatedData", withSize(kGood, kGood.size() - 3), WAVError::noDataChunk()}),
    [](const ::testing::TestParamInfo<RefusalCase>& info) { return std::string(info.param.name); });

TEST(WAVFile, AMissingFileIsNamed) {
  try {
    QuillvaneVoice::loadWAVFile("/nonexistent/recording.wav");
    FAIL() << "read without error";
  } catch (const WAVError& error) {
    EXPECT_EQ(error, WAVError::fileNotFound("/nonexistent/recording.wav"));
    EXPECT_EQ(error.path(), "/nonexistent/recording.wav");
  }
}

TEST(WAVFile, AnUnreadablePathIsAReadFailure) {
  quillvane::testing_files::TemporaryDirectory dir;
  // A directory exists, so this is not fileNotFound; the failure arrives as a filesystem_error and
  // not as a WAVError.
  EXPECT_THROW(QuillvaneVoice::loadWAVFile(dir.path().string()), std::filesystem::filesystem_error);
}

TEST(WAVFile, ReadsWhatSoxWrites) {
  quillvane::testing_files::TemporaryDirectory dir;
  const auto path = dir.path() / "tone.wav";
  // Needs sox on the path. The quotes keep a temporary path with blanks in one piece.
  const std::string command = "sox -n -r 44100 -b 16 -c 2 '" + path.string() + "' synth 0.5 sine 440 vol 0.5";
  ASSERT_EQ(std::system(command.c_str()), 0);
  const QuillvaneVoice::WAVData data = QuillvaneVoice::loadWAVFile(path.string());
  EXPECT_EQ(data.sampleRate, 44100);
  // Half a second at 44100 Hz is 22050 frames; getting 44100 samples would mean that the two
  // channels had not been mixed.
  ASSERT_EQ(data.audioData.size(), 22050u);
  float peak = 0;
  for (float s : data.audioData) peak = std::max(peak, std::abs(s));
  // Both channels carry the same tone, so their mean keeps the amplitude of 0.5. The tolerance is
  // there because samples need not fall exactly on a crest.
  EXPECT_NEAR(peak, 0.5f, 0.01f);
}

}  // namespace
