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

TEST(TranscriberStream, DumpFileNames) {
  EXPECT_EQ(make_stream(-1, "").get_wav_filename(), "input_batch.wav");
  EXPECT_EQ(make_stream(7, "").get_wav_filename(), "input_7.wav");
}

TEST(TranscriberStream, BlocksOfAnyRateAddUpToTheirDurationAt16kHz) {
  TranscriberStream stream = make_stream(1, "");
  const std::vector<float> block(1024, 0.1f);
  for (int i = 0; i < 441; ++i) stream.add_to_new_audio_buffer(block.data(), 1000, 44100);  // 10 s
  EXPECT_EQ(stream.new_audio_buffer.size(), 160000u);
  for (int i = 0; i < 15; ++i) stream.add_to_new_audio_buffer(block.data(), 1024, 48000);  // 15,360 samples
  EXPECT_EQ(stream.new_audio_buffer.size(), 160000u + 5120u);
}

TEST(TranscriberStream, DumpsTheRawInputAndFlushesOnRequest) {
  TemporaryDirectory dir;
  TranscriberStream stream = make_stream(2, dir.path().string());
  testing::internal::CaptureStderr();
  stream.add_to_new_audio_buffer(std::vector<float>(4800, 0.5f).data(), 4800, 48000);
  stream.save_audio_data_to_wav(nullptr, 0, 0);
  testing::internal::GetCapturedStderr();
  const auto bytes = read_bytes(dir.path() / "input_2.wav");
  ASSERT_EQ(bytes.size(), 44u + 2 * 4800);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
  EXPECT_EQ(stream.new_audio_buffer.size(), 1600u);
}

}  // namespace
}  // namespace quillvane
