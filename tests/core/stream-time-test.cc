// Line times follow the recording: audio fed to a stream in blocks of any size and rate
// ends where its duration says, through the C interface as a client feeds it.
#include <gtest/gtest.h>

#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "quillvane-c-api.h"

namespace {

// The two need not divide evenly: 60 s at 48000 Hz is 2880000 samples, which makes 2812 blocks of
// 1024 and a last one of 512.
struct FeedCase {
  int32_t rate;
  size_t block;
};

void PrintTo(const FeedCase& c, std::ostream* os) { *os << c.rate << " Hz in blocks of " << c.block; }

class StreamTime : public testing::TestWithParam<FeedCase> {};

TEST_P(StreamTime, SixtySecondsFedInBlocksEndAtSixtySeconds) {
  const FeedCase& c = GetParam();
  // Every sample is speech, no model runs: the lines only measure time.
  const transcriber_option_t options[] = {{"skip_transcription", ""},
                                          {"identify_speakers", "false"},
                                          {"vad_threshold", "0"},
                                          {"return_audio_data", "false"}};
  // The load has to succeed with no model behind the path, and the 4 must match the number of
  // option pairs above.
  const int32_t transcriber = quillvane_load_transcriber_from_files(
      "/nonexistent", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options, 4, QUILLVANE_HEADER_VERSION);
  ASSERT_GE(transcriber, 0);
  const int32_t stream = quillvane_create_stream(transcriber, 0);
  ASSERT_EQ(quillvane_start_stream(transcriber, stream), 0);
  const size_t total = static_cast<size_t>(c.rate) * 60;
  std::vector<float> block(c.block);
  transcript_t* transcript = nullptr;
  for (size_t at = 0; at < total; at += c.block) {
    const size_t count = std::min(c.block, total - at);
    // The phase continues from at, so the sine does not jump at a block's edge; it is computed in
    // double because at runs into the millions.
    for (size_t i = 0; i < count; ++i)
      block[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(at + i)));
    ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(transcriber, stream, block.data(), count, c.rate, 0), 0);
    // at / c.block is the block's index, so a request follows blocks 63, 127 and so on, about
    // every 1.45 s of audio for 44100 Hz in blocks of 1000.
    if ((at / c.block) % 64 == 63) {
      ASSERT_EQ(quillvane_transcribe_stream(transcriber, stream, 0, &transcript), 0);
    }
  }
  ASSERT_EQ(quillvane_transcribe_stream(transcriber, stream, QUILLVANE_FLAG_FORCE_UPDATE, &transcript), 0);
  ASSERT_EQ(quillvane_stop_stream(transcriber, stream), 0);
  // The check below reads the answer given after the stop, not the one before it.
  ASSERT_EQ(quillvane_transcribe_stream(transcriber, stream, QUILLVANE_FLAG_FORCE_UPDATE, &transcript), 0);
  ASSERT_GT(transcript->line_count, 0u);
  const transcript_line_t& last = transcript->lines[transcript->line_count - 1];
  // The tolerance catches rounding that adds up per block: one sample lost in each of the 2646
  // blocks at 44100 Hz would move the end by 0.06 s.
  EXPECT_NEAR(last.start_time + last.duration, 60.0f, 0.0005f);
  quillvane_free_transcriber(transcriber);
}

INSTANTIATE_TEST_SUITE_P(Blocks, StreamTime,
                         testing::Values(FeedCase{44100, 1000}, FeedCase{48000, 1024}, FeedCase{22050, 441},
                                         FeedCase{8000, 100}),
                         [](const testing::TestParamInfo<FeedCase>& info) {
                           return std::to_string(info.param.rate) + "HzBlocksOf" + std::to_string(info.param.block);
                         });

}  // namespace
