// Transcriber objects over the real engine: loading, the default stream and its
// shortcuts, batch transcription and the resource bundle.
#include "binding/transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <unordered_set>

#include "binding/quillvane-error.h"
#include "tests/binding/binding-test-support.h"
#include "tests/binding/engine-interposer.h"
#include "tests/core/speech-fixture.h"

namespace {

using namespace quillvane_test;
using QuillvaneVoice::ModelArch;
using QuillvaneVoice::QuillvaneError;
using QuillvaneVoice::Transcriber;

// Drives Transcriber objects against the engine through hooks reached by engineHooks(), which
// record what a load was given, count stream creations and let a test put a lambda in place of an
// engine call. The hooks are shared by the whole process, so the fixture resets them before and
// after each test; a lambda left behind would refer to locals that no longer exist. The tests go
// from loading and its errors to the default stream and its shortcuts, batch transcription and
// closing. Two of them close a transcriber while another thread is inside addAudio, and the last
// one checks the lookup of the resource directory.
class TranscriberTest : public ::testing::Test {
 protected:
  void SetUp() override { resetEngineHooks(); }
  void TearDown() override { resetEngineHooks(); }
};

TEST_F(TranscriberTest, ModelArchMapsRawValuesZeroToFive) {
  // The position in this array is the raw value expected for each entry, so reordering it changes
  // what the loop below checks.
  const ModelArch all[] = {ModelArch::tiny,          ModelArch::base,           ModelArch::tinyStreaming,
                           ModelArch::baseStreaming, ModelArch::smallStreaming, ModelArch::mediumStreaming};
  for (uint32_t raw = 0; raw < 6; ++raw) {
    EXPECT_EQ(QuillvaneVoice::modelArchFromRawValue(raw), all[raw]);
    EXPECT_EQ(QuillvaneVoice::rawValue(all[raw]), raw);
  }
  // 6 is the first value past the end and UINT32_MAX the largest possible one; both must give an
  // empty optional, not a cast to an enumerator that does not exist.
  EXPECT_EQ(QuillvaneVoice::modelArchFromRawValue(6), std::nullopt);
  EXPECT_EQ(QuillvaneVoice::modelArchFromRawValue(UINT32_MAX), std::nullopt);
  // Building the set needs a hash for ModelArch, and six entries left in it show that no two
  // enumerators are equal.
  EXPECT_EQ(std::unordered_set<ModelArch>(std::begin(all), std::end(all)).size(), 6u);
}

TEST_F(TranscriberTest, AFailedLoadThrowsCustomWithTheEngineText) {
  const std::vector<std::vector<QuillvaneVoice::TranscriberOption>> failing = {
      {{"colour", "blue"}},                                    // unknown option
      {{"identify_speakers", "false"}},                        // missing model directory
      {{"skip_transcription", ""}, {"vad_threshold", "abc"}},  // bad value
  };
  for (const auto& options : failing) {
    try {
      Transcriber transcriber("/nonexistent/quillvane-model", ModelArch::mediumStreaming, options);
      // FAIL() returns from the test and throws nothing, so the catch below cannot mistake it for
      // the expected error.
      FAIL() << "loaded";
    } catch (const QuillvaneError& error) {
      EXPECT_EQ(error.kind(), QuillvaneError::Kind::custom);
      EXPECT_EQ(error.message(), "Failed to load transcriber: Unknown error");
      // A load that fails carries no specific engine code: the three different causes give the
      // same kind, text and -1.
      EXPECT_EQ(error.code(), -1);
    }
  }
}

TEST_F(TranscriberTest, LoadPassesOptionsInOrderAndNoArrayWhenThereAreNone) {
  // The second key is in mixed case on purpose: the load accepts it, and the engine must receive
  // it exactly as the caller spelled it.
  Transcriber withOptions("", ModelArch::tiny, {{"skip_transcription", "1"}, {"Identify_Speakers", "false"}});
  ASSERT_EQ(engineHooks().lastLoadOptionsCount, 2u);
  EXPECT_THAT(engineHooks().lastLoadOptionPairs, ::testing::ElementsAre(::testing::Pair("skip_transcription", "1"),
                                                                        ::testing::Pair("Identify_Speakers", "false")));
  EXPECT_EQ(withOptions.modelArch(), ModelArch::tiny);
  EXPECT_GE(withOptions.handle(), 0);

  // The constructor throws, yet the hooks still hold what the engine was passed. The count going
  // from 2 to 0 shows that this load was recorded and not the one before.
  EXPECT_THROW(Transcriber("/nonexistent", ModelArch::mediumStreaming), QuillvaneError);
  EXPECT_EQ(engineHooks().lastLoadOptions, nullptr);
  EXPECT_EQ(engineHooks().lastLoadOptionsCount, 0u);
  // An explicit empty list must act like an omitted one: a null pointer, not a pointer to an array
  // of no elements.
  EXPECT_THROW(Transcriber("/nonexistent", ModelArch::mediumStreaming, {}), QuillvaneError);
  EXPECT_EQ(engineHooks().lastLoadOptions, nullptr);
}

TEST_F(TranscriberTest, ReportsTheEngineVersion) {
  auto transcriber = transcriberWithoutModels();
  EXPECT_EQ(transcriber->getVersion(), 20000);
  EXPECT_EQ(QuillvaneVoice::quillvaneHeaderVersion, 20000);
}

TEST_F(TranscriberTest, TheDefaultStreamIsCreatedOnceOnFirstUse) {
  auto transcriber = transcriberWithoutModels();
  // Constructing the transcriber must not create a stream; the count moves to 1 only with the
  // first getDefaultStream().
  EXPECT_EQ(engineHooks().createStreamCalls, 0);
  QuillvaneVoice::Stream& first = transcriber->getDefaultStream();
  QuillvaneVoice::Stream& second = transcriber->getDefaultStream();
  EXPECT_EQ(&first, &second);
  EXPECT_EQ(engineHooks().createStreamCalls, 1);
  // The default stream takes an engine handle like any other: it gets 1, and the stream created
  // explicitly afterwards gets 2.
  EXPECT_EQ(first.getHandle(), 1);
  EXPECT_EQ(first.updateInterval(), 0.5);
  EXPECT_EQ(transcriber->createStream(2.0, 0)->getHandle(), 2);
}

TEST_F(TranscriberTest, AFailedDefaultStreamIsReportedAsSuch) {
  auto transcriber = transcriberWithoutModels();
  // Makes each stream creation fail with -9. The default stream replaces that code with its own
  // text and -1, while createStream further down lets -9 show in its message.
  engineHooks().createStream = [](int32_t, uint32_t) { return -9; };
  try {
    transcriber->getDefaultStream();
    FAIL() << "no error thrown";
  } catch (const QuillvaneError& error) {
    EXPECT_EQ(error.kind(), QuillvaneError::Kind::custom);
    EXPECT_EQ(error.message(), "Failed to create default stream");
    EXPECT_EQ(error.code(), -1);
  }
  // start() needs the default stream too, so it runs into the same failure; the earlier failed
  // attempt must not have left a stream behind that it could use.
  EXPECT_THROW(transcriber->start(), QuillvaneError);
  try {
    transcriber->createStream(0.5, 0);
    FAIL() << "no error thrown";
  } catch (const QuillvaneError& error) {
    EXPECT_EQ(error.message(), "Unknown error code: -9");
  }
}

TEST_F(TranscriberTest, TheShortcutsDriveTheDefaultStream) {
  const auto audio = quillvane::testing_speech::synthesise({{"Shortcuts reach the default stream."}}, 16000);
  ASSERT_FALSE(audio.samples.empty());
  auto transcriber = transcriberWithoutModels();
  std::vector<std::string> log;
  const auto object = std::make_shared<RecordingListener>("O", log);
  // Both listeners write to the same log, this one with the prefix "A:" and the object with "O.",
  // so the log shows who was told and in what order.
  transcriber->addListener([&](const QuillvaneVoice::TranscriptEvent& e) { log.push_back("A:" + eventName(e)); });
  transcriber->addListener(object);
  transcriber->start();
  EXPECT_TRUE(transcriber->getDefaultStream().isActive());
  transcriber->addAudio(audio.samples, 16000);
  // This lambda is not the one registered above, so passing it must not disturb the object
  // listener, whose entry is still expected last in the log after the stop.
  transcriber->removeListener([](const QuillvaneVoice::TranscriptEvent&) {});
  transcriber->stop();
  EXPECT_THAT(log, ::testing::Contains("A:LineStarted"));
  EXPECT_EQ(log.back(), "O.onLineCompleted");
  // The result can still be fetched after the stop, with its line closed. at() throws on an empty
  // transcript, where operator[] would be undefined.
  EXPECT_TRUE(transcriber->updateTranscription().lines.at(0).isComplete);
  transcriber->removeListener(object);
  // Registered so that removeAllListeners() has at least one listener to drop. No audio follows,
  // so "late" is not expected in the log.
  transcriber->addListener([&](const QuillvaneVoice::TranscriptEvent&) { log.push_back("late"); });
  transcriber->removeAllListeners();
  EXPECT_EQ(transcriber->getDefaultStream().listenerCount(), 0u);
}

TEST_F(TranscriberTest, BatchTranscriptionReturnsCompleteLines) {
  const auto audio = quillvane::testing_speech::synthesise(quillvane::testing_speech::three_sentences(), 22050);
  ASSERT_FALSE(audio.samples.empty());
  auto transcriber = transcriberWithoutModels();
  const QuillvaneVoice::Transcript transcript = transcriber->transcribeWithoutStreaming(audio.samples, 22050);
  // Has to be an ASSERT, because the loop uses the line index to read audio.onsets.
  ASSERT_EQ(transcript.lines.size(), audio.onsets.size());
  for (size_t i = 0; i < transcript.lines.size(); ++i) {
    const auto& line = transcript.lines[i];
    EXPECT_TRUE(line.isComplete);
    EXPECT_NEAR(line.startTime, audio.onsets[i], 0.6);
    EXPECT_GT(line.duration, 0.5f);
    ASSERT_TRUE(line.audioData.has_value());
    // The input is at 22050 Hz, but the audio kept with a line is counted at 16000 samples per
    // second. A line of 2 s should hold about 32000 samples, give or take 800.
    EXPECT_NEAR(static_cast<double>(line.audioData->size()) / 16000.0, line.duration, 0.05);
  }
}

TEST_F(TranscriberTest, CloseFreesTheEngineTranscriberAndNeverThrows) {
  auto transcriber = transcriberWithoutModels();
  auto stream = transcriber->createStream(0.5, 0);
  transcriber->close();
  // A second close must do nothing. After it both the transcriber and a stream made earlier refuse
  // to work, and destroying them, the stream first, must still go through.
  transcriber->close();
  EXPECT_THROW(transcriber->createStream(0.5, 0), QuillvaneError);
  EXPECT_THROW(stream->start(), QuillvaneError);
  stream.reset();
  transcriber.reset();
}

// Closing from one thread while another is inside Stream::addAudio: the close waits for
// the engine call in flight (whose transcript is copied from the stream's memory), and
// later calls fail with invalidHandle. AddressSanitizer catches a close that frees the
// stream under the copy.
TEST_F(TranscriberTest, CloseWhileAnotherThreadAddsAudioIsSafe) {
  auto transcriber = transcriberWithoutModels();
  auto stream = transcriber->createStream(0.1, 0);
  stream->start();
  // 4800 samples at 48000 Hz are 0.1 s, which equals the stream's update interval.
  const std::vector<float> block(4800, 0.2f);
  std::atomic<bool> closing{false};
  std::atomic<bool> closed{false};
  std::atomic<int> calls_before_close{0};
  std::atomic<int> failures_before_close{0};
  std::atomic<int> failures_after_close{0};
  std::atomic<int> other_outcomes_after_close{0};
  std::atomic<bool> feeder_done{false};
  // Feeds until the close has returned, then three more calls, which must fail with
  // invalidHandle. Calls made while the close runs may end either way.
  std::thread feeder([&] {
    // Ends after three calls begun once the close had returned. The limit of 100 early failures
    // keeps the loop from running forever if addAudio fails before anything is closed.
    for (int after = 0; after < 3 && failures_before_close.load() < 100;) {
      // Both flags are read before the call, so was_closed means that the whole call came after
      // the close. A call that saw closing as false can still overlap the close, which is why
      // early failures only limit the loop and are not asserted.
      const bool was_closing = closing.load();
      const bool was_closed = closed.load();
      try {
        stream->addAudio(block, 48000);
        if (was_closed) ++other_outcomes_after_close;
        if (!was_closing) ++calls_before_close;
      } catch (const QuillvaneError& error) {
        if (was_closed) {
          // The conditional yields one of the two counters itself, so the increment lands on the
          // chosen one: invalidHandle is the expected outcome, any other kind is not.
          ++(error.kind() == QuillvaneError::Kind::invalidHandle ? failures_after_close : other_outcomes_after_close);
        } else if (!was_closing) {
          ++failures_before_close;
        }
      }
      if (was_closed) ++after;
    }
    // Releases the main thread from its wait if the feeder gave up before five calls succeeded.
    feeder_done = true;
  });
  while (calls_before_close.load() < 5 && !feeder_done.load()) std::this_thread::yield();
  // Set before the close begins, and closed only after it has returned; swapping either with the
  // call would make the feeder judge calls by the wrong rule.
  closing = true;
  transcriber->close();
  closed = true;
  // The feeder uses the stream by reference, so it must have ended before the counters are checked
  // and the stream is reset.
  feeder.join();
  EXPECT_GE(calls_before_close.load(), 5);
  EXPECT_EQ(failures_after_close.load(), 3);
  EXPECT_EQ(other_outcomes_after_close.load(), 0);
  stream.reset();
  transcriber.reset();
}

// The same race made certain: the engine's answer is held between the engine call and the
// binding's copy of it while another thread closes the transcriber. The close must wait for
// the copy; a close that went ahead would free the stream under it (caught by
// AddressSanitizer, and by the flag below).
TEST_F(TranscriberTest, CloseWaitsForTheCopyOfATranscriptInFlight) {
  auto transcriber = transcriberWithoutModels();
  auto stream = transcriber->createStream(0.1, 0);
  stream->start();
  std::atomic<bool> answered{false};
  std::atomic<bool> closed{false};
  std::atomic<bool> closed_before_copy{false};
  engineHooks().transcribeStream = [&](int32_t t, int32_t s, uint32_t flags, transcript_t** out) {
    // The real engine runs first, so the transcript already exists in its memory when the wait
    // below begins.
    const int32_t result = realTranscribeStream(t, s, flags, out);
    if (!answered.exchange(true)) {
      // Gives a close that does not wait the time to finish before the copy.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
      while (!closed.load() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
      // With a close that waits, closed stays false, the 300 ms run out and this stores false.
      // Only the first answer is held; later ones return at once.
      closed_before_copy = closed.load();
    }
    return result;
  };
  std::thread closer([&] {
    while (!answered.load()) std::this_thread::yield();
    transcriber->close();
    closed = true;
  });
  stream->addAudio(std::vector<float>(4800, 0.2f), 48000);
  // Returns false if addAudio never reached the hook; setting the flag then ends the closer's
  // spin, so the join cannot hang.
  const bool reached = answered.exchange(true);  // lets the closer go on either way
  closer.join();
  // Comes after the join because ASSERT returns from the test, and destroying a thread that is
  // still joinable ends the process.
  ASSERT_TRUE(reached) << "addAudio asked for no transcript";
  EXPECT_FALSE(closed_before_copy.load()) << "the close freed the transcriber under a call in flight";
  EXPECT_THROW(stream->addAudio(std::vector<float>(4800, 0.2f), 48000), QuillvaneError);
  stream.reset();
  transcriber.reset();
}

TEST_F(TranscriberTest, TheFrameworkBundleFallsBackInItsOrder) {
  namespace fs = std::filesystem;
  // On Linux this link names the running test binary, so the directory beside it is found whatever
  // the working directory is.
  const fs::path exeDirectory = fs::read_symlink("/proc/self/exe").parent_path();
  // The test links the binding from the build tree: <build>/binding/libquillvane-voice.so.
  const fs::path prefix = fs::weakly_canonical(fs::path(QUILLVANE_BINARY_DIR));
  const fs::path data = prefix / "share" / "quillvane";
  const fs::path identified = exeDirectory / QuillvaneVoice::bundleIdentifier;
  fs::remove_all(identified);  // left over by an interrupted run

  // The prefix itself is the answer only while the data directory is absent, so that step is
  // skipped when the directory already exists. The flag also keeps the cleanup from removing a
  // directory this test did not make.
  const bool madeData = !fs::exists(data);
  if (madeData) {
    EXPECT_EQ(Transcriber::frameworkBundle(), prefix);
    fs::create_directories(data);
  }
  // The candidates appear from the weakest to the strongest: the prefix, then share/quillvane,
  // then the directory beside the executable, which wins although the data directory is still
  // there.
  EXPECT_EQ(Transcriber::frameworkBundle(), data);
  fs::create_directories(identified);
  EXPECT_EQ(Transcriber::frameworkBundle(), identified);
  fs::remove(identified);
  if (madeData) {
    // Taking an error code keeps remove() from throwing when share holds other entries.
    std::error_code ignored;
    fs::remove(data);
    fs::remove(prefix / "share", ignored);  // only when it is empty
  }
}

}  // namespace
