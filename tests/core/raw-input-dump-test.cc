/*
 * Checks the dump that saves incoming audio to a WAV file while it arrives. Samples are appended
 * in blocks, collect in memory, and reach the disk when the total crosses a multiple of 16000 or
 * on a flush. After such steps the tests reopen the file and compare sizes, header fields and
 * single samples, capturing stderr where messages are expected. Other tests cover a change of
 * rate, leftover files, failures to open and the disabled state.
 */
#include "core/raw-input-dump.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/core/test-files.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using testing_files::i16_at;
using testing_files::read_bytes;
using testing_files::TemporaryDirectory;
using testing_files::u32_at;

// Samples in the file by its size, after checking that both header sizes agree with it.
size_t samples_in(const fs::path& path) {
  // A file that does not exist counts as zero samples.
  if (!fs::exists(path)) return 0;
  const auto bytes = read_bytes(path);
  // The RIFF size excludes the first 8 bytes and the data size excludes the whole 44-byte header,
  // so both must grow with each write to the file.
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8) << path;
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44) << path;
  return (bytes.size() - 44) / 2;
}

TEST(RawInputDump, WritesAtEachMultipleOf16000AndOnFlushAnnouncingTheFileOnce) {
  TemporaryDirectory dir;
  const fs::path dump_dir = dir.path() / "dump";
  RawInputDump dump(dump_dir.string(), "input_3.wav");
  ASSERT_TRUE(fs::is_directory(dump_dir));
  const fs::path file = dump_dir / "input_3.wav";

  testing::internal::CaptureStderr();
  dump.append(std::vector<float>(15999, 0.1f).data(), 15999, 16000);
  EXPECT_FALSE(fs::exists(file));
  dump.append(std::vector<float>(1, 0.1f).data(), 1, 16000);
  EXPECT_EQ(samples_in(file), 16000u);
  // The total goes from 16000 to 36000 and passes 32000. Everything pending is written, including
  // the 4000 samples beyond that multiple.
  dump.append(std::vector<float>(20000, 0.1f).data(), 20000, 16000);
  EXPECT_EQ(samples_in(file), 36000u);
  // 36010 is still below 48000, so these ten samples wait in memory until the flush.
  dump.append(std::vector<float>(10, 0.1f).data(), 10, 16000);
  EXPECT_EQ(samples_in(file), 36000u);
  dump.flush();
  EXPECT_EQ(samples_in(file), 36010u);
  const std::string log = testing::internal::GetCapturedStderr();

  const std::string announcement = "Saving audio data to WAV file: '" + file.string() + "'";
  EXPECT_NE(log.find(announcement), std::string::npos) << log;
  // The first and last matches are at the same position only if the text occurs once, although the
  // file was written three times.
  EXPECT_EQ(log.find(announcement), log.rfind(announcement));
}

TEST(RawInputDump, AppendsWithoutRewritingWhatIsAlreadyInTheFile) {
  TemporaryDirectory dir;
  RawInputDump dump(dir.path().string(), "input_1.wav");
  const fs::path file = dir.path() / "input_1.wav";
  testing::internal::CaptureStderr();
  dump.append(std::vector<float>(16000, 0.5f).data(), 16000, 16000);
  // Mark the first sample on disk; a writer that rewrote the file would restore it.
  auto bytes = read_bytes(file);
  bytes[44] = 0x11;
  bytes[45] = 0x22;
  testing_files::write_bytes(file, bytes);
  for (int second = 0; second < 3; ++second) dump.append(std::vector<float>(16000, -0.5f).data(), 16000, 16000);
  dump.flush();
  testing::internal::GetCapturedStderr();
  bytes = read_bytes(file);
  ASSERT_EQ(samples_in(file), 64000u);
  // The marker bytes 0x11 and 0x22 read as 0x2211 in little-endian order. The untouched neighbour
  // is still 0.5 * 32768 = 16384.
  EXPECT_EQ(i16_at(bytes, 44), 0x2211);
  EXPECT_EQ(i16_at(bytes, 46), 16384);
  EXPECT_EQ(i16_at(bytes, 44 + 2 * 16000), -16384);
  EXPECT_EQ(i16_at(bytes, bytes.size() - 2), -16384);
}

TEST(RawInputDump, InputAtALaterRateIsConvertedSoTheHeaderDescribesAllOfIt) {
  TemporaryDirectory dir;
  RawInputDump dump(dir.path().string(), "input_1.wav");
  testing::internal::CaptureStderr();
  // The first block sets the file's rate. The second block's 1600 samples at 16 kHz become 4800 at
  // 48 kHz, giving 9600 in total.
  dump.append(std::vector<float>(4800, 0.5f).data(), 4800, 48000);   // 0.1 s
  dump.append(std::vector<float>(1600, -0.5f).data(), 1600, 16000);  // 0.1 s
  dump.flush();
  testing::internal::GetCapturedStderr();
  const fs::path file = dir.path() / "input_1.wav";
  const auto bytes = read_bytes(file);
  const uint32_t rate = u32_at(bytes, 24);
  EXPECT_EQ(rate, 48000u);
  // 0.2 s of audio at the header's rate; the 16 kHz part holds its level.
  EXPECT_EQ(samples_in(file), 9600u);
  EXPECT_EQ(i16_at(bytes, 44), 16384);
  EXPECT_EQ(i16_at(bytes, 44 + 2 * 9599), -16384);
}

TEST(RawInputDump, FlushWithoutInputWritesAHeaderOnlyFile) {
  TemporaryDirectory dir;
  RawInputDump dump(dir.path().string(), "input_batch.wav");
  testing::internal::CaptureStderr();
  dump.flush();
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(samples_in(dir.path() / "input_batch.wav"), 0u);
}

TEST(RawInputDump, CreationRemovesAnOldDumpAndFailsOnAnUncreatableDirectory) {
  TemporaryDirectory dir;
  testing_files::write_bytes(dir.path() / "input_2.wav", {1, 2, 3});
  RawInputDump dump(dir.path().string(), "input_2.wav");
  EXPECT_FALSE(fs::exists(dir.path() / "input_2.wav"));
  // The parent "no" does not exist either, so creating the directory fails and the constructor
  // throws.
  EXPECT_THROW(RawInputDump((dir.path() / "no" / "such").string(), "input_4.wav"), fs::filesystem_error);
}

TEST(RawInputDump, AnUnwritableFileIsReportedAndTheDumpGoesOn) {
  TemporaryDirectory dir;
  RawInputDump dump(dir.path().string(), "input_6.wav");
  // This must come after the dump is constructed, because construction removes an existing entry
  // of that name.
  fs::create_directory(dir.path() / "input_6.wav");  // a directory where the file should be
  testing::internal::CaptureStderr();
  // A full 16000 samples make the append itself try to open the file; the failure shows up in the
  // log, not as an exception.
  dump.append(std::vector<float>(16000, 0.1f).data(), 16000, 16000);
  dump.flush();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("Failed to open WAV file: "), std::string::npos) << log;
}

TEST(RawInputDump, NothingWithoutADirectory) {
  TemporaryDirectory dir;
  const fs::path cwd = fs::current_path();
  // The empty temporary directory becomes the working directory, so a file written to a relative
  // path would show up there.
  fs::current_path(dir.path());
  RawInputDump dump("", "input_5.wav");
  EXPECT_FALSE(dump.enabled());
  dump.append(std::vector<float>(16000, 0.1f).data(), 16000, 16000);
  dump.flush();
  EXPECT_TRUE(fs::is_empty(dir.path()));
  // The working directory belongs to the whole process, so it is restored for the tests that
  // follow.
  fs::current_path(cwd);
}

}  // namespace
}  // namespace quillvane
