/*
 * Takes a ScreenRecorder through whole sessions with fakes for the system audio, microphone,
 * speech engine, converter and main thread. The fixture shares a state object with each audio
 * source, so a test can feed audio and count starts after the recorder has taken over the fakes
 * themselves. Audio enters through deliverSystemAudio or the microphone's queue and is checked in
 * the engine's log and the document. Work posted to the main thread waits until the test runs it.
 */
#include "app/capture/screen-recorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/document/transcript-document.h"
#include "tests/app/capture/capture-fakes.h"

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;

// A system-audio capture the test drives: it delivers what the test hands it.
struct FakeSystemAudioState {
  // Held by start() and stop(), and by the test while it calls a handler, so a handler cannot be
  // cleared in the middle of a call. It is not recursive: a handler that called stop() on the same
  // thread would lock it twice.
  std::mutex mutex;
  bool reachable = true;
  std::optional<std::string> failStart;
  int starts = 0;
  int stops = 0;
  // Empty before start() and again after stop().
  SystemAudioSource::BufferHandler onBuffer;
  SystemAudioSource::EndHandler onEnd;
};

class FakeSystemAudio : public SystemAudioSource {
 public:
  explicit FakeSystemAudio(std::shared_ptr<FakeSystemAudioState> state) : state_(std::move(state)) {}
  bool isServerReachable() override { return state_->reachable; }
  void start(BufferHandler onBuffer, EndHandler onEnd) override {
    std::lock_guard lock(state_->mutex);
    // Thrown before the count and the handlers change, so a refused start leaves `starts` as it
    // was.
    if (state_->failStart) throw SystemAudioSourceError(*state_->failStart);
    ++state_->starts;
    state_->onBuffer = std::move(onBuffer);
    state_->onEnd = std::move(onEnd);
  }
  void stop() override {
    std::lock_guard lock(state_->mutex);
    ++state_->stops;
    // Clearing the handlers also releases whatever they captured, and makes a later
    // deliverSystemAudio fail its assertion.
    state_->onBuffer = nullptr;
    state_->onEnd = nullptr;
  }

 private:
  std::shared_ptr<FakeSystemAudioState> state_;
};

class ScreenRecorderTest : public ::testing::Test {
 protected:
  // Builds a recorder on the fixture's fakes, with the microphone enabled. The factories capture
  // `this` and the transcriber keeps a reference to `streams`, so the recorder must not outlive
  // the fixture; the tests hold it in a local variable.
  std::unique_ptr<ScreenRecorder> makeRecorder(bool withModel = true) {
    AudioTranscriber::Dependencies dependencies;
    dependencies.transcriberFactory = [this](const std::string&) {
      return std::make_unique<test::FakeSpeechTranscriber>(engine, streams);
    };
    dependencies.converterFactory = std::make_shared<test::FakeConverterFactory>();
    // Each call makes a new microphone on the same state, so `created` tells whether the recorder
    // ever asked for one.
    dependencies.microphoneFactory = [this] {
      std::lock_guard lock(microphone->mutex);
      ++microphone->created;
      return std::make_unique<test::FakeMicrophone>(microphone);
    };
    dependencies.mainThread = mainThread;
    dependencies.documentsPath = std::filesystem::path(::testing::TempDir()) / "recorder-debug-audio";
    auto engineObject = std::make_unique<CaptureEngine>(std::move(dependencies),
                                                        [this] { return std::make_unique<FakeSystemAudio>(system); });
    auto recorder = std::make_unique<ScreenRecorder>(std::move(engineObject), [withModel] {
      // The directory need not exist, since the transcriber factory above ignores the path;
      // without a model the lookup finds nothing.
      return withModel ? std::optional<std::filesystem::path>("model") : std::nullopt;
    });
    recorder->setTranscriptDocument(document);
    recorder->setMicCaptureEnabled(true);
    return recorder;
  }

  void deliverSystemAudio(std::uint32_t frames) {
    std::lock_guard lock(system->mutex);
    // A fatal assertion needs a void function and leaves only this helper: the calling test goes
    // on.
    ASSERT_TRUE(system->onBuffer);
    system->onBuffer(test::filledBuffer({SampleFormat::float32, 48000.0, 2, false}, frames, 0.25f));
  }

  // Sums the samples one stream was given: handle 1 is the system audio, 2 the microphone. fed()
  // copies the log under its lock, so this can be polled while another thread is feeding.
  std::size_t fedSamples(std::int32_t stream) {
    std::size_t total = 0;
    for (const auto& call : engine->fed()) total += call.stream == stream ? call.samples.size() : 0;
    return total;
  }

  std::shared_ptr<test::EngineLog> engine = std::make_shared<test::EngineLog>();
  // Not owning: each stream belongs to whoever called createStream. The length of this list gives
  // the next stream its handle.
  std::vector<test::FakeSpeechStream*> streams;
  std::shared_ptr<test::FakeMicrophoneState> microphone = std::make_shared<test::FakeMicrophoneState>();
  std::shared_ptr<FakeSystemAudioState> system = std::make_shared<FakeSystemAudioState>();
  std::shared_ptr<test::ManualMainThread> mainThread = std::make_shared<test::ManualMainThread>();
  std::shared_ptr<TranscriptDocument> document = std::make_shared<TranscriptDocument>();
};

TEST_F(ScreenRecorderTest, SessionRecordsBothSourcesIntoTheDocument) {
  auto recorder = makeRecorder();
  std::vector<bool> runningChanges;
  QObject::connect(recorder.get(), &ScreenRecorder::isRunningChanged,
                   [&](bool running) { runningChanges.push_back(running); });
  recorder->start();
  recorder->start();  // while running: nothing
  ASSERT_TRUE(recorder->isRunning());
  EXPECT_TRUE(document->sessionStartTime());
  deliverSystemAudio(4800);
  // 2400 frames at the microphone's 24 kHz last 0.1 s and become 4800 at 48 kHz, as long as the
  // system audio just delivered.
  microphone->currentQueue()->push(test::filledBuffer(MicrophoneSource::outputFormat(), 2400, 0.5f));
  while (fedSamples(1) < 4800 || fedSamples(2) < 4800) std::this_thread::sleep_for(1ms);
  recorder->stop();
  recorder->stop();  // while idle: nothing
  // Lets the transcriber finish shutting down before the counts and the recording are read.
  recorder->captureEngine().audioTranscriber().waitUntilStopped();
  EXPECT_FALSE(recorder->isRunning());
  EXPECT_TRUE(document->sessionEndTime());
  // Exactly one change each way: the repeated start() and stop() signalled nothing.
  EXPECT_EQ(runningChanges, (std::vector<bool>{true, false}));
  EXPECT_EQ(system->starts, 1);
  EXPECT_EQ(system->stops, 1);
  EXPECT_EQ(microphone->stops, 1);
  const auto blocks = document->recording().copyBlocks();
  // Both sources cover the same stretch of time, so they share one block.
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].systemAudio.size(), 4800);
  EXPECT_EQ(blocks[0].micAudio.size(), 4800);
}

TEST_F(ScreenRecorderTest, MicrophoneTurnedOffInTheSettingsIsNeverOpened) {
  auto recorder = makeRecorder();
  // Overrides what makeRecorder switched on, and has to come before start() for the microphone to
  // stay unopened.
  recorder->setMicCaptureEnabled(false);
  recorder->start();
  EXPECT_TRUE(recorder->isRunning());
  recorder->stop();
  EXPECT_EQ(microphone->created, 0);
  EXPECT_EQ(system->starts, 1);
}

TEST_F(ScreenRecorderTest, SystemAudioTurnedOffCapturesOnlyTheMicrophone) {
  auto recorder = makeRecorder();
  recorder->setAudioCaptureEnabled(false);
  recorder->start();
  EXPECT_EQ(system->starts, 0);
  EXPECT_EQ(microphone->created, 1);
  recorder->setAudioCaptureEnabled(true);  // applies to the running capture
  EXPECT_EQ(system->starts, 1);
  recorder->stop();
}

// Capture and transcription fail separately: the missing model is logged, then the failed
// transcription start, and the recorder still counts as running.
TEST_F(ScreenRecorderTest, WithoutAModelCaptureStillStartsAndTheFailureIsLogged) {
  auto recorder = makeRecorder(false);
  ::testing::internal::CaptureStderr();
  recorder->start();
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("Could not find Quillvane model path"));
  EXPECT_THAT(log, ::testing::HasSubstr("Failed to start transcription: Transcriber not initialized"));
  EXPECT_TRUE(recorder->isRunning());
  deliverSystemAudio(480);  // nothing takes it: it is dropped, not kept
  recorder->stop();
}

TEST_F(ScreenRecorderTest, SystemAudioThatCannotStartLeavesTheMicrophoneRecordingWithANotice) {
  system->failStart = "no output to monitor";
  auto recorder = makeRecorder();
  recorder->start();
  EXPECT_TRUE(recorder->isRunning());
  // The notice is written by a task posted to the main thread, so that task has to run before the
  // document's last line is read.
  ASSERT_TRUE(mainThread->runWhenPosted());
  EXPECT_EQ(document->lines().back().text, "[System audio capture ended: no output to monitor]\n");
  recorder->stop();
}

// One failing source is tolerated, as the test above shows; with both refused the recorder does
// not stay running. The two errors share one text, so the log check holds whichever is reported.
TEST_F(ScreenRecorderTest, NothingRecordableEndsTheStart) {
  system->failStart = "Connection refused";
  microphone->failStart = "Connection refused";
  auto recorder = makeRecorder();
  ::testing::internal::CaptureStderr();
  recorder->start();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              ::testing::HasSubstr("Screen recorder start failed: Connection refused"));
  EXPECT_FALSE(recorder->isRunning());
}

TEST_F(ScreenRecorderTest, SystemAudioThatGoesAwayLeavesANoticeAndKeepsTheMicrophone) {
  auto recorder = makeRecorder();
  recorder->start();
  {
    std::lock_guard lock(system->mutex);
    // Ends the capture from the source's side, with no stop() from the recorder.
    system->onEnd("output \"speakers\" was removed");
  }
  ASSERT_TRUE(mainThread->runWhenPosted());
  EXPECT_EQ(document->lines().back().text, "[System audio capture ended: output \"speakers\" was removed]\n");
  EXPECT_EQ(document->lines().back().source, Source::systemAudio);
  // 240 frames at 24 kHz reach the engine as 480, which shows that the microphone's path outlived
  // the system audio.
  microphone->currentQueue()->push(test::filledBuffer(MicrophoneSource::outputFormat(), 240, 0.5f));
  while (fedSamples(2) < 480) std::this_thread::sleep_for(1ms);
  recorder->stop();
}

}  // namespace
}  // namespace quillvane::app
