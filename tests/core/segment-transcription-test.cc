// Segment transcription behind the transcriber's segment transcriber, observed through the models' run log: which
// audio reaches the streaming frontend, when the state starts again, how many decoding
// steps run, and the failures raised from the models' results.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/transcriber.h"
#include "tests/core/model-kit-fixture.h"

namespace {

using quillvane::Transcriber;
using quillvane::TranscriberOptions;
using quillvane::testing_kit::count_of;
using quillvane::testing_kit::gliding_tone;
using quillvane::testing_kit::input_shapes;
using quillvane::testing_kit::model_dir;
using quillvane::testing_kit::RunLog;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

std::vector<float> test_audio(size_t count) { return gliding_tone(count, {120, 50, 1.3, 0.5, 0.5, 2.2}); }

// A loaded transcriber and the model states of the lines it transcribes, as a stream keeps them.
struct Lines {
  std::unique_ptr<Transcriber> transcriber;
  quillvane::LineStates states;

  std::string transcribe(const std::vector<float>& audio, size_t count, uint64_t line, bool is_final) {
    quillvane::SegmentTranscriber& model = *transcriber->segment_transcriber();
    auto state = states.find(line);
    if (state == states.end()) state = states.emplace(line, model.new_line_state()).first;
    return model.transcribe(audio.data(), count, is_final, state->second.get());
  }
};

Lines open(const std::string& kind, uint32_t arch, bool log_output_text = false) {
  const std::string path = model_dir(kind).string();
  TranscriberOptions options;
  options.model_path = path.c_str();
  options.model_arch = arch;
  options.identify_speakers = false;
  options.log_ort_run = true;
  options.log_output_text = log_output_text;
  return Lines{std::make_unique<Transcriber>(options), {}};
}

struct Request {
  uint64_t line;
  size_t samples;
  bool is_final;
  size_t chunks_fed;    // frontend runs in this request
  int total_features;   // feature frames the state holds when it encodes
  size_t decoder_runs;  // one per decoded token
};

// The kit's medium model makes 4 feature frames per 1,280-sample chunk. Its never-ending
// variant decodes until the token budget of ceil(seconds x 6.5) is spent.
TEST(SegmentTranscription, StreamingFeedsOnlyNewWholeChunksOfEachLine) {
  auto transcriber = open("streaming-never-ends", 5);
  const std::vector<float> audio = test_audio(32000);
  const Request requests[] = {
      {1, 16000, false, 12, 48, 7},  // 15,360 samples fed, 640 wait
      {1, 24000, false, 6, 72, 10},  // from sample 15,360 on
      {1, 24200, false, 0, 72, 10},  // under one chunk of new audio: encoded and decoded all the same
      {2, 16000, false, 12, 48, 7},  // another line has a state of its own
      {1, 24000, false, 0, 72, 10},  // the first line goes on where it was
      {1, 25600, true, 5, 92, 11},   // two chunks of audio, three of the silence closing the line
  };
  for (const Request& r : requests) {
    SCOPED_TRACE("line " + std::to_string(r.line) + ", " + std::to_string(r.samples) + " samples");
    RunLog log;
    transcriber.transcribe(audio, r.samples, r.line, r.is_final);
    const std::string text = log.finish();
    const auto chunks = input_shapes(text, "frontend_session", "audio_chunk");
    EXPECT_EQ(chunks.size(), r.chunks_fed);
    for (const auto& shape : chunks) EXPECT_THAT(shape, ElementsAre(1, 1280));
    EXPECT_THAT(text, HasSubstr("streaming encode: total_features=" + std::to_string(r.total_features) + ","));
    EXPECT_EQ(count_of(text, "ORT Run decoder_kv_session took"), r.decoder_runs);
  }
}

// Only the frames that are new since the last request reach the encoder, besides its
// bounded left context and the look-ahead frames.
TEST(SegmentTranscription, StreamingEncoderWindowStaysBoundedAsTheSegmentGrows) {
  auto transcriber = open("medium-streaming", 5);
  const std::vector<float> audio = test_audio(160000);
  for (size_t samples = 8000; samples <= audio.size(); samples += 8000) {
    RunLog log;
    transcriber.transcribe(audio, samples, 7, false);
    const auto windows = input_shapes(log.finish(), "encoder_session", "features");
    ASSERT_EQ(windows.size(), 1u) << samples;
    EXPECT_LE(windows[0][1], 32 + 4 + 7 * 4) << samples;
  }
}

// A segment that completes with all its audio already fed is still encoded as final: the
// silence closing it (three chunks) and the look-ahead frames held back by the previous
// request reach the decoder.
TEST(SegmentTranscription, CompletionWithoutNewAudioEmitsTheLookAheadFrames) {
  auto transcriber = open("medium-streaming", 5);
  const std::vector<float> audio = test_audio(12800);
  transcriber.transcribe(audio, audio.size(), 3, false);
  RunLog log;
  transcriber.transcribe(audio, audio.size(), 3, true);
  const std::string text = log.finish();
  EXPECT_EQ(count_of(text, "ORT Run frontend_session took"), 3u);
  EXPECT_THAT(text, HasSubstr("streaming encode: stable_count=52, new_frames=16"));
  EXPECT_THAT(input_shapes(text, "cross_kv_session", "memory"), ElementsAre(ElementsAre(1, 52, 128)));
}

TEST(SegmentTranscription, StreamingTokenBudgetIsCappedAt256) {
  auto transcriber = open("streaming-never-ends", 5);
  const std::vector<float> audio = test_audio(60 * 16000);  // a budget of 390 tokens
  RunLog log;
  const std::string text = transcriber.transcribe(audio, audio.size(), 1, true);
  EXPECT_EQ(count_of(log.finish(), "ORT Run decoder_kv_session took"), 256u);
  EXPECT_FALSE(text.empty());
}

TEST(SegmentTranscription, EmptyStreamingSegmentsDecodeNothing) {
  auto transcriber = open("medium-streaming", 5);
  const std::vector<float> audio = test_audio(1000);
  RunLog log;
  EXPECT_EQ(transcriber.transcribe(audio, 0, 1, false), "");
  EXPECT_EQ(transcriber.transcribe(audio, 0, 3, true), "");
  // 1,000 samples make no chunk: an open line waits for more audio, so there is nothing to
  // decode yet (a final one is fed with its closing silence: StreamingLineTest).
  EXPECT_EQ(transcriber.transcribe(audio, audio.size(), 2, false), "");
  EXPECT_EQ(count_of(log.finish(), "ORT Run"), 0u);
}

TEST(SegmentTranscription, LogsTheTextsAsTheModelsGaveThem) {
  const std::vector<float> audio = test_audio(24000);
  auto streaming = open("medium-streaming", 5, true);
  auto whole = open("tiny", 0, true);
  RunLog log;
  const std::string streamed = streaming.transcribe(audio, audio.size(), 1, true);
  const std::string transcribed = whole.transcribe(audio, audio.size(), 7, false);
  const std::string text = log.finish();
  EXPECT_THAT(text, HasSubstr("(): Streaming model transcribed text: '" + streamed + "'\n"));
  EXPECT_THAT(text, HasSubstr("(): Transcribed text: '" + transcribed + "'\n"));
  EXPECT_FALSE(streamed.empty());
  EXPECT_FALSE(transcribed.empty());
}

struct FailureCase {
  const char* name;
  const char* kind;
  uint32_t arch;
  const char* error;  // the start of the error's text
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.name; }

class SegmentTranscriptionFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(SegmentTranscriptionFailure, RaisesTheModelsReason) {
  const FailureCase& c = GetParam();
  auto transcriber = open(c.kind, c.arch);
  const std::vector<float> audio = test_audio(16000);
  RunLog log;
  try {
    transcriber.transcribe(audio, audio.size(), 1, false);
    ADD_FAILURE() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith(c.error));
  }
  // Raised only: the C interface writes the one line of the failure.
  EXPECT_EQ(count_of(log.finish(), c.error), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SegmentTranscriptionFailure,
    ::testing::Values(FailureCase{"whole_segment", "tiny-bad-input-count", 0,
                                  "Failed to transcribe: Expected decoder input count to be 27 or 28, but got 29."},
                      FailureCase{"encoder", "streaming-encoder-misaligned", 5, "Failed to encode: The encoder gave "}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A request whose encoding fails is retried with the chunks the frontend already took:
// none of them is fed a second time.
TEST(SegmentTranscription, AFailedStreamingRequestIsRetriedWithoutFeedingAChunkTwice) {
  auto transcriber = open("streaming-encoder-misaligned", 5);
  const std::vector<float> audio = test_audio(24000);
  const size_t expected_chunks[] = {12, 0, 6};
  const size_t counts[] = {16000, 16000, 24000};
  for (int attempt = 0; attempt < 3; ++attempt) {
    RunLog log;
    EXPECT_THROW(transcriber.transcribe(audio, counts[attempt], 1, false), std::runtime_error);
    EXPECT_EQ(count_of(log.finish(), "ORT Run frontend_session took"), expected_chunks[attempt]) << attempt;
  }
}

}  // namespace
