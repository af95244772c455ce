// A streaming line on the kit's medium model: a final line's remainder shorter than a chunk
// and the silence that closes the line reach the frontend as whole chunks of zeros after the
// audio, exactly once, whether the line was fed before or not.
#include "core/streaming-line.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/core/model-kit-fixture.h"

namespace {

using quillvane::QuillvaneStreamingModel;
using quillvane::QuillvaneStreamingState;
using quillvane::StreamingLine;
using quillvane::testing_kit::gliding_tone;
using quillvane::testing_kit::model_dir;

constexpr size_t kChunk = StreamingLine::kChunkSamples;

struct FinalLine {
  size_t samples;     // the line's audio
  size_t fed_before;  // samples of it given in an earlier, open request
  size_t chunks_fed;  // audio and closing silence, in whole chunks
};

class StreamingLineTest : public ::testing::TestWithParam<FinalLine> {};

TEST_P(StreamingLineTest, AFinalLineIsClosedWithSilenceInWholeChunksOnce) {
  const FinalLine& c = GetParam();
  QuillvaneStreamingModel model(false);
  const auto dir = model_dir("medium-streaming");
  ASSERT_NO_THROW(model.load(dir.c_str(), (dir / "tokenizer.bin").c_str()));
  const std::vector<float> audio = gliding_tone(c.samples, {150, 70, 2, 0.5, 0.5, 3});

  StreamingLine line(model.config());
  if (c.fed_before > 0) line.feed(model, audio.data(), c.fed_before, false);
  line.feed(model, audio.data(), audio.size(), true);
  EXPECT_EQ(line.samples_fed, c.chunks_fed * kChunk);

  // The same audio followed by zeros, chunk by chunk, encoded once as final.
  std::vector<float> padded = audio;
  padded.resize(c.chunks_fed * kChunk, 0.0f);
  QuillvaneStreamingState expected;
  expected.reset(model.config());
  for (size_t at = 0; at < padded.size(); at += kChunk)
    model.process_audio_chunk(&expected, padded.data() + at, kChunk);
  model.encode(&expected, true);
  EXPECT_EQ(line.state.total_features, expected.total_features);
  EXPECT_EQ(line.state.features, expected.features);
  EXPECT_EQ(line.state.memory_len, expected.memory_len);

  // Transcribing the finished line again (a retried request) feeds nothing more.
  line.feed(model, audio.data(), audio.size(), true);
  EXPECT_EQ(line.samples_fed, c.chunks_fed * kChunk);
  EXPECT_EQ(line.state.total_features, expected.total_features);
}

// 200 ms of silence is 3,200 samples: 2.5 chunks, so whole-chunk audio gets 3 chunks of
// zeros and a remainder shares its chunk with the first of them.
INSTANTIATE_TEST_SUITE_P(Lines, StreamingLineTest,
                         ::testing::Values(FinalLine{12800, 0, 13}, FinalLine{12800, 12800, 13},
                                           FinalLine{13000, 0, 13}, FinalLine{13000, 6400, 13}, FinalLine{14079, 0, 14},
                                           FinalLine{1000, 0, 4}));

}  // namespace
