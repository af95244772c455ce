// A recording through ScreenRecorder with every real part: a private PulseAudio server whose
// null sinks stand in for the loudspeakers ("speakers", the default output) and for the
// microphone ("mic", whose monitor is the default input), the echo-cancelled microphone, the
// output's monitor, the converter and the speech engine with the test model.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "app/capture/binding-speech-transcriber.h"
#include "app/capture/screen-recorder.h"
#include "app/document/in-memory-settings.h"
#include "app/document/transcript-document.h"
#include "app/platform/microphone-pcm-sample-vendor.h"
#include "app/platform/pulse-system-audio-source.h"
#include "app/platform/swr-audio-converter.h"
#include "tests/app/capture/capture-fakes.h"
#include "tests/app/platform/pulse-test-support.h"
#include "tests/binding/pulse-test-server.h"

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;

class RecordingEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.error();
    ASSERT_TRUE(test::loadModule("module-null-sink sink_name=mic"));
    ASSERT_EQ(std::system("pactl set-default-source mic.monitor"), 0);
    directory_ = std::filesystem::path(::testing::TempDir()) /
                 ("recording-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(directory_);
    ASSERT_TRUE(
        test::speak("The weekly numbers are in and sales went up again this month.", directory_ / "system.wav"));
    ASSERT_TRUE(test::speak("Please send me the slides after the call.", directory_ / "mic.wav"));
    // Without the synthesiser's leading and trailing silence a sentence's last sound is
    // played just before paplay, having drained its stream, returns.
    for (const char* name : {"system.wav", "mic.wav"}) {
      const auto file = directory_ / name;
      const auto trimmed = directory_ / ("trimmed-" + std::string(name));
      ASSERT_EQ(std::system(("sox -V1 " + test::shellQuoted(file.string()) + " " + test::shellQuoted(trimmed.string()) +
                             " silence 1 0.02 0.5% reverse silence 1 0.02 0.5% reverse")
                                .c_str()),
                0);
      std::filesystem::rename(trimmed, file);
    }
    settings_->setBool(TranscriptDocument::kEchoCancellationKey, true);
  }

  std::unique_ptr<ScreenRecorder> makeRecorder() {
    AudioTranscriber::Dependencies dependencies;
    dependencies.transcriberFactory = bindingSpeechTranscriberFactory();
    dependencies.converterFactory = std::make_shared<SwrAudioConverterFactory>();
    dependencies.microphoneFactory = pulseMicrophoneFactory();
    dependencies.mainThread = mainThread_;
    dependencies.documentsPath = directory_ / "debug_audio";
    auto engine = std::make_unique<CaptureEngine>(std::move(dependencies), pulseSystemAudioSourceFactory());
    auto recorder = std::make_unique<ScreenRecorder>(
        std::move(engine), [] { return std::optional<std::filesystem::path>(QUILLVANE_TEST_MODEL_DIR); });
    recorder->setTranscriptDocument(document_);
    recorder->setMicCaptureEnabled(true);
    return recorder;
  }

  // Starts, runs `play` and stops the recording; the document then holds everything.
  void record(const std::function<void()>& play) {
    auto recorder = makeRecorder();
    recorder->start();
    ASSERT_TRUE(recorder->isRunning());
    ASSERT_TRUE(server_.waitForRecording(10s));
    std::this_thread::sleep_for(300ms);
    play();
    std::this_thread::sleep_for(800ms);
    recorder->stop();
    recorder->captureEngine().audioTranscriber().waitUntilStopped();
    mainThread_->runPending();
  }

  // RMS of a channel of the only block over a wall-clock span.
  static double channelLevel(const RecordingBlock& block, const AudioChannel& channel, Timestamp from, Timestamp to) {
    const auto offset = [&](Timestamp t) {
      return static_cast<std::size_t>(std::max(0.0, t - block.startTime) * 48000);
    };
    return test::rms(channel.toVector(), offset(from), offset(to));
  }

  // The wall-clock end of the last 10 ms of a channel that holds sound.
  static Timestamp endOfSound(const RecordingBlock& block, const AudioChannel& channel) {
    const std::vector<float> samples = channel.toVector();
    constexpr std::size_t kWindow = 480;
    for (std::size_t end = samples.size() / kWindow * kWindow; end >= kWindow; end -= kWindow) {
      if (test::rms(samples, end - kWindow, end) > 0.01) return block.startTime + end / 48000.0;
    }
    return block.startTime;
  }

  quillvane_test::PulseTestServer server_;
  std::filesystem::path directory_;
  std::shared_ptr<InMemorySettings> settings_ = std::make_shared<InMemorySettings>();
  std::shared_ptr<TranscriptDocument> document_ = std::make_shared<TranscriptDocument>(settings_);
  std::shared_ptr<test::ManualMainThread> mainThread_ = std::make_shared<test::ManualMainThread>();
};

// The sources start delivering at different moments after the recording starts (a null sink
// that was idle renders up to two seconds ahead, and a new monitor stream gets nothing until
// that has passed); each channel must still hold its sentence where it was played.
TEST_F(RecordingEndToEnd, LinesAndAudioOfBothSourcesLandWhereTheyWerePlayed) {
  Timestamp systemStart = 0, systemEnd = 0, micStart = 0, micEnd = 0;
  record([&] {
    systemStart = currentTimestamp();
    ASSERT_TRUE(test::playInto("speakers", directory_ / "system.wav"));
    systemEnd = currentTimestamp();
    std::this_thread::sleep_for(500ms);
    micStart = currentTimestamp();
    ASSERT_TRUE(test::playInto("mic", directory_ / "mic.wav"));
    micEnd = currentTimestamp();
  });
  int systemLines = 0, micLines = 0;
  for (const auto& line : document_->lines()) {
    if (line.id == 0) continue;
    // Each line starts while its own source was speaking (with a second of slack for the
    // capture and the voice detector).
    const bool isSystem = line.source == Source::systemAudio;
    EXPECT_GE(line.startTime, (isSystem ? systemStart : micStart) - 1.0) << line.text;
    EXPECT_LE(line.startTime, (isSystem ? systemEnd : micEnd) + 1.0) << line.text;
    ++(isSystem ? systemLines : micLines);
  }
  EXPECT_GE(systemLines, 1);
  EXPECT_GE(micLines, 1);
  const auto blocks = document_->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  const RecordingBlock& block = blocks[0];
  // Speech sits in the system channel while the loudspeakers played and in the microphone
  // channel while the microphone heard it, and not the other way round.
  EXPECT_GT(channelLevel(block, block.systemAudio, systemStart, systemEnd), 0.02);
  EXPECT_LT(channelLevel(block, block.systemAudio, micStart + 0.3, micEnd - 0.3), 0.002);
  EXPECT_GT(channelLevel(block, block.micAudio, micStart, micEnd), 0.02);
  EXPECT_LT(channelLevel(block, block.micAudio, systemStart + 0.3, systemEnd - 0.3), 0.002);
  // The server may play a sentence later than paplay started, but its sound ends about when
  // paplay returns, having drained it (measured within 0.07 s on a quiet machine, and up to
  // 0.26 s late on one loaded with sanitizer builds; a source placed from the recording's
  // start instead of from its first delivery was 1.3 to 1.7 s early).
  const double systemLag = endOfSound(block, block.systemAudio) - systemEnd;
  const double micLag = endOfSound(block, block.micAudio) - micEnd;
  EXPECT_GT(systemLag, -0.25);
  EXPECT_LT(systemLag, 0.5);
  EXPECT_GT(micLag, -0.25);
  EXPECT_LT(micLag, 0.5);
}

TEST_F(RecordingEndToEnd, EchoOfTheLoudspeakersInTheMicrophoneLeavesNoMicrophoneLines) {
  // The microphone hears the loudspeakers 40 ms late at half their level.
  const auto echo = directory_ / "echo.wav";
  ASSERT_EQ(std::system(("sox -V1 " + test::shellQuoted((directory_ / "system.wav").string()) + " " +
                         test::shellQuoted(echo.string()) + " pad 0.04 0 vol 0.5")
                            .c_str()),
            0);
  record([&] {
    std::thread microphone([&] { test::playInto("mic", echo); });
    test::playInto("speakers", directory_ / "system.wav");
    microphone.join();
  });
  int systemLines = 0;
  for (const auto& line : document_->lines()) {
    if (line.id == 0) continue;
    EXPECT_EQ(line.source, Source::systemAudio) << "an echoed microphone line: " << line.text;
    systemLines += line.source == Source::systemAudio;
  }
  EXPECT_GE(systemLines, 1);
}

}  // namespace
}  // namespace quillvane::app
