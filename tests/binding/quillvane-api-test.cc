// The C-interface wrapper: result codes become thrown errors, and engine transcripts are
// copied into values the caller owns.
#include "binding/quillvane-api.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <vector>

#include "binding/quillvane-error.h"
#include "tests/binding/binding-test-support.h"
#include "tests/binding/engine-interposer.h"

namespace {

using QuillvaneVoice::QuillvaneAPI;
using QuillvaneVoice::QuillvaneError;
using Kind = QuillvaneVoice::QuillvaneError::Kind;
using namespace quillvane_test;

// A result code and the error it has to turn into. The message is expected from both message() and
// what().
struct ResultCase {
  int32_t result;
  Kind kind;
  const char* message;
};

void PrintTo(const ResultCase& c, std::ostream* out) { *out << "result " << c.result; }

class QuillvaneAPIResults : public ::testing::TestWithParam<ResultCase> {};

// Calls check() directly, without an engine call, so the mapping from code to error is tested on
// its own.
TEST_P(QuillvaneAPIResults, NegativeResultsAreThrownWithTheirCaseMessageAndCode) {
  const ResultCase& c = GetParam();
  try {
    QuillvaneAPI::check(c.result);
    FAIL() << "no error thrown";
  } catch (const QuillvaneError& error) {
    EXPECT_EQ(error.kind(), c.kind);
    EXPECT_EQ(error.message(), c.message);
    EXPECT_STREQ(error.what(), c.message);
    EXPECT_EQ(error.code(), c.result);
  }
}

// The codes -1 to -3 have kinds of their own. -4 is the first value past them, and INT32_MIN is
// the lowest possible; both must fall into the custom case with the number in the message.
INSTANTIATE_TEST_SUITE_P(QuillvaneAPI, QuillvaneAPIResults,
                         ::testing::Values(ResultCase{-1, Kind::unknown, "Unknown error"},
                                           ResultCase{-2, Kind::invalidHandle, "Invalid handle"},
                                           ResultCase{-3, Kind::invalidArgument, "Invalid argument"},
                                           ResultCase{-9, Kind::custom, "Unknown error code: -9"},
                                           ResultCase{-4, Kind::custom, "Unknown error code: -4"},
                                           ResultCase{INT32_MIN, Kind::custom, "Unknown error code: -2147483648"}),
                         [](const ::testing::TestParamInfo<ResultCase>& info) {
                           // Widened before negating, because -INT32_MIN overflows 32 bits. The
                           // minus sign is spelled out since test names allow only letters, digits
                           // and underscores: -9 gives "Minus9".
                           return "Minus" + std::to_string(-static_cast<int64_t>(info.param.result));
                         });

// Zero and both small and largest positive values pass through, so a caller can use the return
// value directly, for instance as a handle or a count.
TEST(QuillvaneAPI, NonNegativeResultsAreReturnedUnchanged) {
  EXPECT_EQ(QuillvaneAPI::check(0), 0);
  EXPECT_EQ(QuillvaneAPI::check(7), 7);
  EXPECT_EQ(QuillvaneAPI::check(INT32_MAX), INT32_MAX);
}

// A real transcriber and stream whose engine calls a test can replace one by one.
class QuillvaneAPIEngine : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hooks belong to the whole process, so they are reset before the stream is created;
    // otherwise a replacement or a call count from an earlier test could carry over.
    resetEngineHooks();
    transcriber = transcriberWithoutModels();
    stream = transcriber->createStream(0.5, 0);
  }
  // By now the test body's fake transcripts are destroyed, while a hook may still point at one.
  // The reset drops that hook before the stream and transcriber are torn down.
  void TearDown() override { resetEngineHooks(); }

  // Members are destroyed in reverse order, so the stream goes before the transcriber it was
  // created from.
  std::unique_ptr<QuillvaneVoice::Transcriber> transcriber;
  std::unique_ptr<QuillvaneVoice::Stream> stream;
};

TEST_F(QuillvaneAPIEngine, AnUnknownEngineCodeIsThrownAsCustomWithItsMessage) {
  // Injects the code below a real method, which shows that start() passes its result through the
  // check and does not mark the stream active when it fails.
  engineHooks().startStream = [](int32_t, int32_t) { return -9; };
  try {
    stream->start();
    FAIL() << "no error thrown";
  } catch (const QuillvaneError& error) {
    EXPECT_EQ(error.kind(), Kind::custom);
    EXPECT_EQ(error.message(), "Unknown error code: -9");
    EXPECT_EQ(error.code(), -9);
  }
  EXPECT_FALSE(stream->isActive());
}

TEST_F(QuillvaneAPIEngine, CallsOnAFreedTranscriberThrowInvalidHandle) {
  // The stream object still exists and keeps its handle; what is gone is the transcriber behind
  // it. Starting must therefore end in an error and not in a silent no-op.
  transcriber->close();
  try {
    stream->start();
    FAIL() << "no error thrown";
  } catch (const QuillvaneError& error) {
    EXPECT_EQ(error.kind(), Kind::invalidHandle);
    EXPECT_EQ(error.code(), -2);
  }
}

TEST_F(QuillvaneAPIEngine, AnEmptyOrNullTranscriptCopiesToNoLines) {
  // An empty FakeTranscript has a null lines pointer and a count of 0. The second half goes
  // further and hands over no transcript at all, which must also give an empty result and not be
  // dereferenced.
  FakeTranscript empty;
  engineHooks().transcribeStream = answerWith(empty.get());
  EXPECT_TRUE(stream->updateTranscription().lines.empty());
  engineHooks().transcribeStream = answerWith(nullptr);
  EXPECT_TRUE(stream->updateTranscription().lines.empty());
}

TEST_F(QuillvaneAPIEngine, LinesAreCopiedFieldByField) {
  const float audio[] = {0.25f, -0.5f};
  // The float values are exact in binary, so plain equality works below. The speaker id is larger
  // than the signed 64-bit maximum, so a copy through a signed or narrower type would be noticed.
  transcript_line_t full =
      lineRecord(42, {.isNew = true, .isUpdated = true, .isComplete = false, .hasTextChanged = true}, "héllo");
  full.start_time = 1.5f;
  full.duration = 2.25f;
  full.has_speaker_id = 1;
  full.speaker_id = 0xFFFFFFFFFFFFFFF0ull;
  full.speaker_index = 3;
  full.audio_data = audio;
  full.audio_data_count = 2;
  // Its text pointer is null, which has to arrive as an empty string.
  transcript_line_t textless = lineRecord(43, {});
  textless.audio_data = audio;  // non-null with a count of 0: no audio
  FakeTranscript fake({full, textless});
  engineHooks().transcribeStream = answerWith(fake.get());

  const QuillvaneVoice::Transcript copy = stream->updateTranscription();
  // ASSERT and not EXPECT, because the lines are indexed right after it.
  ASSERT_EQ(copy.lines.size(), 2u);
  const QuillvaneVoice::TranscriptLine& a = copy.lines[0];
  EXPECT_EQ(a.text, "héllo");
  EXPECT_EQ(a.startTime, 1.5f);
  EXPECT_EQ(a.duration, 2.25f);
  EXPECT_EQ(a.lineId, 42u);
  EXPECT_TRUE(a.isNew && a.isUpdated && a.hasTextChanged && a.hasSpeakerId);
  EXPECT_FALSE(a.isComplete);
  EXPECT_EQ(a.speakerId, 0xFFFFFFFFFFFFFFF0ull);
  EXPECT_EQ(a.speakerIndex, 3u);
  ASSERT_TRUE(a.audioData.has_value());
  EXPECT_THAT(*a.audioData, ::testing::ElementsAre(0.25f, -0.5f));
  EXPECT_EQ(copy.lines[1].text, "");
  EXPECT_FALSE(copy.lines[1].audioData.has_value());
}

// Both lines carry the same two samples and differ in their ids and in is_updated, so it is that
// flag that decides whether the audio is copied.
TEST_F(QuillvaneAPIEngine, OnlyLinesChangedInTheRequestBringTheirAudio) {
  const float audio[] = {0.25f, -0.5f};
  transcript_line_t changed = lineRecord(1, {.isUpdated = true});
  transcript_line_t unchanged = lineRecord(2, {});
  for (transcript_line_t* line : {&changed, &unchanged}) {
    line->audio_data = audio;
    line->audio_data_count = 2;
  }
  FakeTranscript fake({changed, unchanged});
  engineHooks().transcribeStream = answerWith(fake.get());
  const QuillvaneVoice::Transcript copy = stream->updateTranscription();
  ASSERT_EQ(copy.lines.size(), 2u);
  EXPECT_TRUE(copy.lines[0].audioData.has_value());
  EXPECT_FALSE(copy.lines[1].audioData.has_value());
}

TEST_F(QuillvaneAPIEngine, AtMostTenMillionAudioSamplesAreCopied) {
  std::vector<float> audio(12'000'000, 0.0f);
  // The marks sit on both sides of the limit: index 9,999,999 is the last sample kept and
  // 10,000,000 the first one dropped. The copy must end in 0.75; one sample too many would end in
  // 0.5, one too few in 0.0.
  audio[9'999'999] = 0.75f;
  audio[10'000'000] = 0.5f;
  transcript_line_t line = lineRecord(1, {.isUpdated = true});
  line.audio_data = audio.data();
  line.audio_data_count = audio.size();
  FakeTranscript fake({line});
  engineHooks().transcribeStream = answerWith(fake.get());

  const QuillvaneVoice::Transcript copy = stream->updateTranscription();
  ASSERT_TRUE(copy.lines.at(0).audioData.has_value());
  EXPECT_EQ(copy.lines[0].audioData->size(), 10'000'000u);
  EXPECT_EQ(copy.lines[0].audioData->back(), 0.75f);
}

TEST_F(QuillvaneAPIEngine, ACopyDoesNotDependOnTheEngineMemoryItCameFrom) {
  std::vector<float> audio = {0.5f};
  std::string text = "first";
  transcript_line_t line = lineRecord(1, {.isUpdated = true}, text.c_str());
  line.audio_data = audio.data();
  line.audio_data_count = 1;
  // Held by a pointer so that it can be destroyed before the copy is examined. The line record
  // holds raw pointers into text and audio.
  auto fake = std::make_unique<FakeTranscript>(std::vector<transcript_line_t>{line});
  engineHooks().transcribeStream = answerWith(fake->get());
  const QuillvaneVoice::Transcript copy = stream->updateTranscription();
  // Changes both buffers and then frees the line records. A copy that still referred to them would
  // show the new contents. The hook now points at freed memory, so no further transcript may be
  // requested before TearDown resets it.
  text.assign("overwritten");
  audio[0] = -1.0f;
  fake.reset();
  EXPECT_EQ(copy.lines[0].text, "first");
  EXPECT_EQ(copy.lines[0].audioData->at(0), 0.5f);
}

}  // namespace
