#include "core/transcriber-stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/test-files.h"

namespace quillvane {
namespace {

namespace fs = std::filesystem;
using testing_files::read_bytes;
using testing_files::TemporaryDirectory;
using testing_files::u32_at;

TranscriberStream make_stream(int32_t id, const std::string& dump_path) {
  return TranscriberStream(std::make_unique<VoiceActivityDetector>(0.0f, 1, 512, 8192, 240000), id, dump_path);
}

size_t samples_in(const fs::path& path) { return fs::exists(path) ? (read_bytes(path).size() - 44) / 2 : 0; }

TEST(TranscriberStreamDump, FileNames) {
  EXPECT_EQ(make_stream(-1, "").get_wav_filename(), "input_batch.wav");
  EXPECT_EQ(make_stream(7, "").get_wav_filename(), "input_7.wav");
}

TEST(TranscriberStreamDump, RewritesAtEachMultipleOf16000AndOnFlush) {
  TemporaryDirectory dir;
  const fs::path dump_dir = dir.path() / "dump";
  TranscriberStream stream = make_stream(3, dump_dir.string());
  ASSERT_TRUE(fs::is_directory(dump_dir));
  const fs::path file = dump_dir / "input_3.wav";

  testing::internal::CaptureStderr();
  stream.save_audio_data_to_wav(std::vector<float>(15999, 0.1f).data(), 15999, 16000);
  EXPECT_FALSE(fs::exists(file));
  stream.save_audio_data_to_wav(std::vector<float>(1, 0.1f).data(), 1, 16000);
  EXPECT_EQ(samples_in(file), 16000u);
  stream.save_audio_data_to_wav(std::vector<float>(20000, 0.1f).data(), 20000, 16000);
  EXPECT_EQ(samples_in(file), 36000u);
  stream.save_audio_data_to_wav(std::vector<float>(10, 0.1f).data(), 10, 16000);
  EXPECT_EQ(samples_in(file), 36000u);
  stream.save_audio_data_to_wav(nullptr, 0, 0);
  EXPECT_EQ(samples_in(file), 36010u);
  const std::string log = testing::internal::GetCapturedStderr();

  // Announced once although written three times.
  const std::string announcement = "Saving audio data to WAV file: '" + file.string() + "'";
  EXPECT_NE(log.find(announcement), std::string::npos) << log;
  EXPECT_EQ(log.find(announcement), log.rfind(announcement));
}

TEST(TranscriberStreamDump, KeepsRawInputAtTheLatestRate) {
  TemporaryDirectory dir;
  TranscriberStream stream = make_stream(1, dir.path().string());
  testing::internal::CaptureStderr();
  stream.save_audio_data_to_wav(std::vector<float>(100, 0.5f).data(), 100, 48000);
  stream.save_audio_data_to_wav(std::vector<float>(50, -0.5f).data(), 50, 16000);
  stream.save_audio_data_to_wav(nullptr, 0, 0);
  testing::internal::GetCapturedStderr();
  const auto bytes = read_bytes(dir.path() / "input_1.wav");
  EXPECT_EQ(u32_at(bytes, 24), 16000u);
  ASSERT_EQ(bytes.size(), 44u + 2 * 150);
  EXPECT_EQ(testing_files::i16_at(bytes, 44), 16384);
  EXPECT_EQ(testing_files::i16_at(bytes, 44 + 2 * 100), -16384);
}

TEST(TranscriberStreamDump, CreationRemovesAnOldDumpAndFailsOnAnUncreatableDirectory) {
  TemporaryDirectory dir;
  testing_files::write_bytes(dir.path() / "input_2.wav", {1, 2, 3});
  TranscriberStream stream = make_stream(2, dir.path().string());
  EXPECT_FALSE(fs::exists(dir.path() / "input_2.wav"));
  EXPECT_THROW(make_stream(4, (dir.path() / "no" / "such").string()), fs::filesystem_error);
}

TEST(TranscriberStreamDump, NothingWithoutAPath) {
  TemporaryDirectory dir;
  const fs::path cwd = fs::current_path();
  fs::current_path(dir.path());
  TranscriberStream stream = make_stream(5, "");
  stream.save_audio_data_to_wav(std::vector<float>(16000, 0.1f).data(), 16000, 16000);
  stream.save_audio_data_to_wav(nullptr, 0, 0);
  EXPECT_TRUE(fs::is_empty(dir.path()));
  fs::current_path(cwd);
}

}  // namespace
}  // namespace quillvane
