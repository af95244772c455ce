/*
 * Drives one stream directly, without a transcriber around it: audio of any rate goes in, waits in
 * a queue at 16 kHz and, when a directory is given, is also written to a WAV file at its original
 * rate. The tests watch the two ends of that path, the count of waiting samples and the bytes of
 * the file. Audio is accepted only between start and stop, and the file is read after stop, which
 * flushes it.
 */
#include "core/transcriber-stream.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using testing_files::read_bytes;
using testing_files::TemporaryDirectory;
using testing_files::u32_at;

// The stream takes ownership of the detector. Tests that look at no file pass an empty dump_path.
std::unique_ptr<TranscriberStream> make_stream(int32_t id, const std::string& dump_path) {
  return std::make_unique<TranscriberStream>(id, std::make_unique<VoiceActivityDetector>(0.0f, 1, 512, 8192, 240000),
                                             dump_path);
}

TEST(TranscriberStream, DumpFileNames) {
  EXPECT_EQ(TranscriberStream::dump_file_name(-1), "input_batch.wav");
  EXPECT_EQ(TranscriberStream::dump_file_name(7), "input_7.wav");
}

TEST(TranscriberStream, BlocksOfAnyRateAddUpToTheirDurationAt16kHz) {
  auto stream = make_stream(1, "");
  stream->start();
  const std::vector<float> block(1024, 0.1f);
  // One block is 362.81 samples at 16 kHz, so rounding each block by itself would drift: 441
  // blocks of 363 make 160,083 instead of 160,000. The fraction has to carry over between calls.
  for (int i = 0; i < 441; ++i) stream->add_audio(block.data(), 1000, 44100);  // 10 s
  EXPECT_EQ(stream->waiting_sample_count(), 160000u);
  // The rate changes in mid-stream without a restart. Each block is now 341.33 samples, and
  // cutting the fraction off would give 5,115 instead of 5,120.
  for (int i = 0; i < 15; ++i) stream->add_audio(block.data(), 1024, 48000);  // 15,360 samples
  EXPECT_EQ(stream->waiting_sample_count(), 160000u + 5120u);
}

TEST(TranscriberStream, DumpsTheRawInputAndFlushesAtStop) {
  TemporaryDirectory dir;
  auto stream = make_stream(2, dir.path().string());
  stream->start();
  testing::internal::CaptureStderr();
  // The temporary vector lives until the end of this statement, so its pointer is valid for the
  // whole call.
  stream->add_audio(std::vector<float>(4800, 0.5f).data(), 4800, 48000);
  EXPECT_EQ(stream->waiting_sample_count(), 1600u);
  stream->stop();
  testing::internal::GetCapturedStderr();
  const auto bytes = read_bytes(dir.path() / "input_2.wav");
  // A 44-byte header and two bytes per sample at the input rate give 9,644 bytes; the queue above
  // holds only 1,600 samples of the same audio. Offset 24 of a WAV header is the sample rate.
  ASSERT_EQ(bytes.size(), 44u + 2 * 4800);
  EXPECT_EQ(u32_at(bytes, 24), 48000u);
}

// NaN and infinities are silence, in the queue and in the dump.
TEST(TranscriberStream, NonFiniteSamplesAreSilence) {
  TemporaryDirectory dir;
  auto stream = make_stream(3, dir.path().string());
  stream->start();
  const float bad[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                       -std::numeric_limits<float>::infinity(), 0.5f};
  testing::internal::CaptureStderr();
  stream->add_audio(bad, 4, 16000);
  stream->stop();
  testing::internal::GetCapturedStderr();
  const auto bytes = read_bytes(dir.path() / "input_3.wav");
  // All four samples are present, so bad values are replaced rather than dropped and the timing is
  // kept.
  ASSERT_EQ(bytes.size(), 44u + 2 * 4);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(testing_files::i16_at(bytes, 44 + 2 * i), 0) << i;
}

TEST(TranscriberStream, AudioIsRefusedUnlessStarted) {
  auto stream = make_stream(4, "");
  const std::vector<float> audio(160, 0.0f);
  EXPECT_THROW(stream->add_audio(audio.data(), audio.size(), 16000), std::runtime_error);
  stream->start();
  EXPECT_NO_THROW(stream->add_audio(audio.data(), audio.size(), 16000));
  stream->stop();
  EXPECT_THROW(stream->add_audio(audio.data(), audio.size(), 16000), std::runtime_error);
  EXPECT_EQ(stream->waiting_sample_count(), 0u);  // the stop segmented what was waiting
}

}  // namespace
}  // namespace quillvane
