// Streams over the real engine: update intervals, line events and their order, listener
// failures, and the final events of a stop.
#include "binding/stream.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/quillvane-error.h"
#include "tests/binding/binding-test-support.h"
#include "tests/binding/engine-interposer.h"
#include "tests/core/speech-fixture.h"

namespace {

using namespace quillvane_test;
using QuillvaneVoice::TranscriptEvent;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Synthesised on first use and then shared by the tests of this process, since the same speech
// serves them all.
const quillvane::testing_speech::SpokenAudio& speech48k() {
  static const auto audio = quillvane::testing_speech::synthesise(quillvane::testing_speech::three_sentences(), 48000);
  return audio;
}

// Each test gets a fresh stream with an update interval of 0.5 s and pass-through hooks; log
// collects what the listeners saw, in delivery order.
class StreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    resetEngineHooks();
    transcriber = transcriberWithoutModels();
    stream = transcriber->createStream(0.5, 0);
  }
  void TearDown() override { resetEngineHooks(); }

  // Records every event as "<name>:<label>".
  void record(const std::string& name) {
    // The name is captured by value because the listener outlives this call.
    stream->addListener([this, name](const TranscriptEvent& event) { log.push_back(name + ":" + eventLabel(event)); });
  }

  // Feeds the speech in 12,000-sample calls until `done` holds or `seconds` of it (all of
  // it by default) went in.
  template <typename Done>
  void feedSpeechUntil(Done done, double seconds = 1e9) {
    const std::vector<float>& samples = speech48k().samples;
    ASSERT_FALSE(samples.empty());
    // The default of 1e9 seconds gives 4.8e13 samples, which a 64-bit size_t holds, so min() then
    // picks the whole recording.
    const size_t end = std::min(samples.size(), static_cast<size_t>(seconds * 48000));
    // done() is tested before each call, so feeding ends at the first 0.25 s boundary after the
    // condition holds. With the 0.5 s interval, a transcript comes due on every second call.
    for (size_t at = 0; at < end && !done(); at += 12000) {
      // The last piece may be shorter than 12,000 samples, so the span stays within the buffer.
      const size_t n = std::min<size_t>(12000, end - at);
      stream->addAudio(std::span<const float>(samples.data() + at, n), 48000);
    }
  }

  std::unique_ptr<QuillvaneVoice::Transcriber> transcriber;
  std::unique_ptr<QuillvaneVoice::Stream> stream;
  std::vector<std::string> log;
};

// Four calls of 12,000 samples at 48 kHz add 0.25 s each. At 0.25 s nothing is due; at 0.5 s the
// interval is reached and the update time moves to 0.5; at 0.75 s only 0.25 s have passed since
// then; at 1.0 s the second request follows.
TEST_F(StreamTest, AsksForATranscriptAfterEachIntervalOfAddedAudio) {
  stream->start();
  const std::vector<float> quarterSecond(12000, 0.0f);
  const double expectedTime[] = {0.25, 0.5, 0.75, 1.0};
  const int expectedCalls[] = {0, 1, 1, 2};
  const double expectedLastUpdate[] = {0, 0.5, 0.5, 1.0};
  for (int i = 0; i < 4; ++i) {
    stream->addAudio(quarterSecond, 48000);
    EXPECT_DOUBLE_EQ(stream->streamTime(), expectedTime[i]) << "call " << i;
    EXPECT_EQ(engineHooks().transcribeStreamCalls, expectedCalls[i]) << "call " << i;
    EXPECT_DOUBLE_EQ(stream->lastUpdateTime(), expectedLastUpdate[i]) << "call " << i;
  }
  EXPECT_EQ(engineHooks().addAudioCalls, 4);
}

// The 8,000 samples at 16 kHz make 0.5 s, so an update is due and fails. The audio still counts
// towards the stream time, but the last update time stays at 0.
TEST_F(StreamTest, AFailedUpdateIsThrownAndRetriedWithTheNextAudio) {
  stream->start();
  const std::vector<float> halfSecond(8000, 0.0f);
  engineHooks().transcribeStream = [](int32_t, int32_t, uint32_t, transcript_t**) { return -1; };
  EXPECT_THROW(stream->addAudio(halfSecond, 16000), QuillvaneVoice::QuillvaneError);
  EXPECT_DOUBLE_EQ(stream->streamTime(), 0.5);
  EXPECT_DOUBLE_EQ(stream->lastUpdateTime(), 0.0);
  // Assigning nullptr empties the function, so calls reach the engine again. Since the failed
  // update did not move the update time, a single further sample is enough to trigger the retry.
  // The counter includes the call that the replacement answered.
  engineHooks().transcribeStream = nullptr;
  stream->addAudio(std::span<const float>(halfSecond.data(), 1), 16000);
  EXPECT_EQ(engineHooks().transcribeStreamCalls, 2);
  EXPECT_DOUBLE_EQ(stream->lastUpdateTime(), stream->streamTime());
}

// Adds one second before the start, one while active and one after the stop. Just the middle one
// may reach the engine and advance the stream time, and the other two are ignored without an
// error.
TEST_F(StreamTest, AudioIsDroppedWhileTheStreamIsNotActive) {
  const std::vector<float> second(48000, 0.0f);
  stream->addAudio(second, 48000);
  EXPECT_EQ(engineHooks().addAudioCalls, 0);
  EXPECT_EQ(stream->streamTime(), 0.0);

  stream->start();
  stream->addAudio(second, 48000);
  stream->stop();
  stream->addAudio(second, 48000);
  EXPECT_EQ(engineHooks().addAudioCalls, 1);
  EXPECT_DOUBLE_EQ(stream->streamTime(), 1.0);
}

// A combination of line flags and the event names it must produce, in order.
struct FlagCase {
  const char* name;
  LineFlags flags;
  std::vector<std::string> events;
};

void PrintTo(const FlagCase& c, std::ostream* out) { *out << c.name; }

// StreamTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class StreamFlags : public StreamTest, public ::testing::WithParamInterface<FlagCase> {};

// The stream is not started: updateTranscription() delivers events regardless of that. Line id 5
// ends up in the label, so LineStarted is expected as "A:LineStarted#5".
TEST_P(StreamFlags, LineFlagsBecomeEventsInTheirOrder) {
  FakeTranscript fake({lineRecord(5, GetParam().flags)});
  engineHooks().transcribeStream = answerWith(fake.get());
  record("A");
  stream->updateTranscription();
  std::vector<std::string> expected;
  for (const std::string& event : GetParam().events) expected.push_back("A:" + event + "#5");
  EXPECT_THAT(log, ElementsAreArray(expected));
}

// The rules behind the table: a new line gives LineStarted; an updated one that is neither new nor
// complete gives LineUpdated; changed text then adds LineTextChanged; LineCompleted comes last and
// needs both complete and updated. Hence a new, complete line without the updated flag yields
// LineStarted alone, and a line completed earlier yields nothing unless its text changed.
INSTANTIATE_TEST_SUITE_P(
    Stream, StreamFlags,
    ::testing::Values(
        FlagCase{"NewOpen", {.isNew = true, .isUpdated = true}, {"LineStarted"}},
        FlagCase{"NewCompleteWithText",
                 {.isNew = true, .isUpdated = true, .isComplete = true, .hasTextChanged = true},
                 {"LineStarted", "LineTextChanged", "LineCompleted"}},
        FlagCase{"NewCompleteNotUpdated", {.isNew = true, .isComplete = true}, {"LineStarted"}},
        FlagCase{"UpdatedOpen", {.isUpdated = true}, {"LineUpdated"}},
        FlagCase{
            "UpdatedOpenWithText", {.isUpdated = true, .hasTextChanged = true}, {"LineUpdated", "LineTextChanged"}},
        FlagCase{"Completed", {.isUpdated = true, .isComplete = true}, {"LineCompleted"}},
        FlagCase{"CompletedEarlier", {.isComplete = true}, {}},
        FlagCase{"CompletedEarlierTextChanged", {.isComplete = true, .hasTextChanged = true}, {"LineTextChanged"}},
        FlagCase{"Untouched", {}, {}}),
    [](const ::testing::TestParamInfo<FlagCase>& info) { return std::string(info.param.name); });

TEST_F(StreamTest, AllEventsOfALineComeBeforeTheNextLine) {
  FakeTranscript fake({lineRecord(1, {.isUpdated = true, .isComplete = true, .hasTextChanged = true}),
                       lineRecord(2, {.isNew = true, .isUpdated = true})});
  engineHooks().transcribeStream = answerWith(fake.get());
  record("A");
  const QuillvaneVoice::Transcript transcript = stream->updateTranscription(0);
  EXPECT_THAT(log, ElementsAre("A:LineTextChanged#1", "A:LineCompleted#1", "A:LineStarted#2"));
  EXPECT_EQ(transcript.lines.size(), 2u);
}

// Callback A fails on its first line event; object O and callback B follow it.
TEST_F(StreamTest, AFailingCallbackIsReportedToEveryListenerAndDeliveryGoesOn) {
  // A is called first and throws on LineStarted. The error is reported to all three listeners, A
  // included, before O and B receive the LineStarted that A failed on.
  std::vector<QuillvaneVoice::TranscriptError> errors;
  bool failed = false;
  stream->addListener([&](const TranscriptEvent& event) {
    log.push_back("A:" + eventName(event));
    if (const auto* error = std::get_if<QuillvaneVoice::TranscriptError>(&event)) errors.push_back(*error);
    if (!failed && std::holds_alternative<QuillvaneVoice::LineStarted>(event)) {
      // Set before throwing, so A fails once and later lines reach it normally. It also ends the
      // feeding below.
      failed = true;
      throw std::runtime_error("listener A failed");
    }
  });
  stream->addListener(std::make_shared<RecordingListener>("O", log));
  stream->addListener([&](const TranscriptEvent& event) { log.push_back("B:" + eventName(event)); });
  stream->start();
  feedSpeechUntil([&] { return failed; });
  ASSERT_TRUE(failed) << "the engine started no line";

  // Guards the slice below, which would run past the end of a shorter log. Feeding may have
  // produced further events after the failure, so only the first six are compared.
  ASSERT_GE(log.size(), 6u);
  EXPECT_THAT(std::vector<std::string>(log.begin(), log.begin() + 6),
              ElementsAre("A:LineStarted", "A:TranscriptError", "O.onError", "B:TranscriptError", "O.onLineStarted",
                          "B:LineStarted"));
  ASSERT_EQ(errors.size(), 1u);
  // A listener failure belongs to no line, so the event stores none and line() falls back to an
  // empty one. The stream handle still tells where it came from.
  EXPECT_TRUE(errors[0].line().isEmpty());
  EXPECT_FALSE(errors[0].storedLine.has_value());
  EXPECT_EQ(errors[0].streamHandle, stream->getHandle());
  EXPECT_EQ(errors[0].errorDescription(), "listener A failed");
}

// A throws on each event, the error report included. Reporting that second failure as well would
// call A again without end, so it is dropped. B still gets both the report and the original event.
TEST_F(StreamTest, AFailureWhileReportingAFailureIsDropped) {
  FakeTranscript fake({lineRecord(1, {.isNew = true, .isUpdated = true})});
  engineHooks().transcribeStream = answerWith(fake.get());
  stream->addListener([&](const TranscriptEvent& event) {
    log.push_back("A:" + eventName(event));
    throw std::runtime_error("always fails");
  });
  record("B");
  EXPECT_NO_THROW(stream->updateTranscription());
  EXPECT_THAT(log, ElementsAre("A:LineStarted", "A:TranscriptError", "B:TranscriptError", "B:LineStarted#1"));
}

TEST_F(StreamTest, RemovingACallbackRemovesEveryCallbackAndKeepsObjects) {
  FakeTranscript fake({lineRecord(1, {.isNew = true, .isUpdated = true})});
  engineHooks().transcribeStream = answerWith(fake.get());
  const auto object = std::make_shared<RecordingListener>("O", log);
  const auto other = std::make_shared<RecordingListener>("P", log);
  record("A");
  stream->addListener(object);
  record("B");
  stream->addListener(other);
  // The same object is registered a second time on purpose; it counts twice and is called twice.
  stream->addListener(object);

  // Callbacks cannot be compared with each other, so this unrelated one stands for all of them: A
  // and B both go, and O, P and O remain, which makes three.
  stream->removeListener([](const TranscriptEvent&) {});
  EXPECT_EQ(stream->listenerCount(), 3u);
  stream->updateTranscription();
  EXPECT_THAT(log, ElementsAre("O.onLineStarted", "P.onLineStarted", "O.onLineStarted"));

  log.clear();
  // Removing an object takes out both of its registrations, which leaves P as the sole listener.
  stream->removeListener(object);
  stream->updateTranscription();
  EXPECT_THAT(log, ElementsAre("P.onLineStarted"));
  stream->removeAllListeners();
  EXPECT_EQ(stream->listenerCount(), 0u);
}

// One line produces two events. A registers "late" while the first is being delivered, so "late"
// must miss LineStarted and see LineTextChanged.
TEST_F(StreamTest, RegistrationChangesMadeDuringADeliveryApplyFromTheNextEvent) {
  FakeTranscript fake({lineRecord(1, {.isNew = true, .isUpdated = true, .hasTextChanged = true})});
  engineHooks().transcribeStream = answerWith(fake.get());
  stream->addListener([&](const TranscriptEvent& event) {
    log.push_back("A:" + eventLabel(event));
    // The size is 1 only right after A's first entry, so the extra listener is registered once.
    if (log.size() == 1) record("late");
  });
  stream->updateTranscription();
  EXPECT_THAT(log, ElementsAre("A:LineStarted#1", "A:LineTextChanged#1", "late:LineTextChanged#1"));
}

TEST_F(StreamTest, StopDeliversTheFinalEventsOfEveryLine) {
  std::map<uint64_t, std::vector<std::string>> perLine;
  stream->addListener([&](const TranscriptEvent& event) {
    perLine[QuillvaneVoice::eventLine(event).lineId].push_back(eventName(event));
    EXPECT_EQ(QuillvaneVoice::eventStreamHandle(event), stream->getHandle());
  });
  stream->start();
  // The audio ends with the last sentence, which only the stop can complete.
  feedSpeechUntil([] { return false; }, speech48k().ends.back());
  // A snapshot from before the stop, needed later to tell which lines the stop itself completed.
  std::map<uint64_t, std::vector<std::string>> beforeStop = perLine;
  stream->stop();
  EXPECT_FALSE(stream->isActive());

  // One line is expected for each spoken sentence. Each must start once, complete once and carry
  // no error.
  ASSERT_EQ(perLine.size(), speech48k().onsets.size());
  int completedByStop = 0;
  for (const auto& [id, events] : perLine) {
    SCOPED_TRACE("line " + std::to_string(id));
    EXPECT_EQ(events.front(), "LineStarted");
    EXPECT_EQ(events.back(), "LineCompleted");
    EXPECT_EQ(std::count(events.begin(), events.end(), "LineStarted"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "LineCompleted"), 1);
    EXPECT_EQ(std::count(events.begin(), events.end(), "TranscriptError"), 0);
    // operator[] adds an empty entry for a line that first appeared during the stop, hence the
    // copy that can be modified and the test for empty.
    if (beforeStop[id].empty() || beforeStop[id].back() != "LineCompleted") ++completedByStop;
  }
  EXPECT_EQ(completedByStop, 1) << "the last sentence ends only with the stop";
}

TEST_F(StreamTest, AFailedFinalTranscriptIsDeliveredAsExactlyOneError) {
  std::vector<TranscriptEvent> events;
  stream->addListener([&](const TranscriptEvent& event) { events.push_back(event); });
  stream->start();
  feedSpeechUntil([&] { return !events.empty(); });
  // Forgets the events of the live phase, so that what remains afterwards comes from stop() alone.
  events.clear();
  // Installed after the feeding so that it meets the final request only. The flag check inside
  // shows that stop() forces an update and does not accept a cached transcript.
  engineHooks().transcribeStream = [](int32_t, int32_t, uint32_t flags, transcript_t**) {
    EXPECT_EQ(flags, QuillvaneVoice::TranscribeStreamFlags::flagForceUpdate);
    return -1;
  };
  // A failed update makes addAudio() throw, but the final one in stop() arrives as an event
  // instead, and the stream still becomes inactive.
  EXPECT_NO_THROW(stream->stop());
  EXPECT_FALSE(stream->isActive());
  ASSERT_EQ(events.size(), 1u);
  const auto& error = std::get<QuillvaneVoice::TranscriptError>(events[0]);
  EXPECT_TRUE(error.line().isEmpty());
  EXPECT_EQ(error.streamHandle, stream->getHandle());
  EXPECT_EQ(error.errorDescription(), "Unknown error");
}

// Here the engine's stop call itself fails, which is thrown to the caller. The stream is inactive
// all the same, and no final transcript is requested: no audio was added, so the counter must
// still be 0.
TEST_F(StreamTest, AFailedEngineStopIsThrownAfterTheStreamWentInactive) {
  stream->start();
  engineHooks().stopStream = [](int32_t, int32_t) { return -2; };
  EXPECT_THROW(stream->stop(), QuillvaneVoice::QuillvaneError);
  EXPECT_FALSE(stream->isActive());
  EXPECT_EQ(engineHooks().transcribeStreamCalls, 0);
}

TEST_F(StreamTest, CloseFreesTheEngineStreamAndForgetsListeners) {
  // Registered just so that there is a listener for close() to drop.
  record("A");
  stream->close();
  EXPECT_EQ(stream->listenerCount(), 0u);
  EXPECT_THROW(stream->start(), QuillvaneVoice::QuillvaneError);  // the engine no longer knows it
  EXPECT_FALSE(stream->isActive());
}

TEST_F(StreamTest, AStreamKeepsItsEngineTranscriberAliveAfterTheTranscriberObjectIsGone) {
  // The stream must hold its own share of the engine's transcriber. If the handle were freed with
  // this object, the start and the feeding below would throw and no event would arrive.
  transcriber.reset();
  record("A");
  stream->start();
  feedSpeechUntil([&] { return !log.empty(); });
  EXPECT_FALSE(log.empty());
  stream->stop();
}

}  // namespace
