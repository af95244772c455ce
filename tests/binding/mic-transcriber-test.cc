// The microphone transcriber against a real PulseAudio server started by the test: speech
// played into a null sink whose monitor is the default source.
#include "binding/mic-transcriber.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "binding/quillvane-error.h"
#include "tests/binding/binding-test-support.h"
#include "tests/binding/pulse-test-server.h"
#include "tests/core/test-files.h"

namespace {

using namespace std::chrono_literals;
using namespace quillvane_test;
using QuillvaneVoice::MicTranscriber;
using QuillvaneVoice::ModelArch;
using QuillvaneVoice::QuillvaneError;
using QuillvaneVoice::TranscriptEvent;

// One delivered event, reduced to what the tests compare. The thread id is kept because it
// separates events delivered during capture from those delivered inside a call made by the test
// thread.
struct Received {
  std::string name;
  uint64_t lineId;
  std::thread::id thread;
};

// Collects events from the capture thread and the caller's thread.
class EventLog {
 public:
  // Runs inside the listener callback, so this_thread is whichever thread delivered the event, not
  // the one that registered the listener.
  void add(const TranscriptEvent& event) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({eventName(event), QuillvaneVoice::eventLine(event).lineId, std::this_thread::get_id()});
    changed_.notify_all();
  }
  // The predicate rescans the whole log at each wake-up, so an event logged before the call counts
  // as well. Returns false once the timeout passes without a match.
  bool waitFor(const std::string& name, std::chrono::seconds timeout) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] {
      for (const Received& r : events_) {
        if (r.name == name) return true;
      }
      return false;
    });
  }
  // Hands out a copy made under the lock, so a caller can iterate while the capture thread goes on
  // appending.
  std::vector<Received> events() {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> events_;
};

// Two sentences of espeak-ng speech with a second of silence after each.
std::filesystem::path writeSpeech(const std::filesystem::path& directory) {
  const auto raw = directory / "raw.wav";
  const auto speech = directory / "speech.wav";
  // The && runs sox only after espeak-ng succeeded, so one exit status covers both steps. "pad 0.5
  // 1.0" puts half a second of silence before the whole recording and one second after it.
  const std::string command =
      "espeak-ng -w '" + raw.string() +
      "' 'The microphone hears this sentence clearly. A second sentence follows after a pause.' && sox '" +
      raw.string() + "' '" + speech.string() + "' pad 0.5 1.0";
  // An empty path reports a failed command; the callers assert on it before playing anything.
  return std::system(command.c_str()) == 0 ? speech : std::filesystem::path();
}

// The rate is a double so that a fractional one such as 16000.5 can be asked for too.
struct Format {
  double sampleRate;
  int channels;
};

// GoogleTest finds this by argument-dependent lookup and prints a failing parameter as, for
// example, "48000 Hz, 2 channels".
void PrintTo(const Format& f, std::ostream* out) { *out << f.sampleRate << " Hz, " << f.channels << " channels"; }

class MicTranscriberLive : public ::testing::TestWithParam<Format> {};

// Two threads deliver here: the capture thread while the speech plays, and this thread from within
// stop(). The test stops in mid-speech so that a line is still open for stop() to complete.
TEST_P(MicTranscriberLive, LinesArriveWhileListeningAndStopCompletesThem) {
  PulseTestServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  quillvane::testing_files::TemporaryDirectory dir;
  const std::filesystem::path speech = writeSpeech(dir.path());
  ASSERT_FALSE(speech.empty());

  MicTranscriber mic("", ModelArch::mediumStreaming, 0.5, GetParam().sampleRate, GetParam().channels, 1024,
                     withoutModels());
  EventLog log;
  mic.addListener([&](const TranscriptEvent& event) { log.add(event); });
  mic.start();
  mic.start();  // already listening: nothing happens
  EXPECT_TRUE(mic.isListening());

  // play() blocks until the file has been played, so it needs a thread of its own for stop() to
  // fall within the speech.
  std::thread player([&] { EXPECT_TRUE(server.play(speech)); });
  // The result is only stored here. A failing ASSERT would return at once and destroy a joinable
  // std::thread, which terminates the process; the check therefore waits until after join().
  const bool started = log.waitFor("LineStarted", 20s);
  std::this_thread::sleep_for(300ms);  // stop in the middle of the speech
  const auto stopThread = std::this_thread::get_id();
  mic.stop();
  player.join();
  ASSERT_TRUE(started) << "no line started";
  EXPECT_FALSE(mic.isListening());

  // Grouping by line id keeps the arrival order within each line, which is what the front and back
  // checks below rely on.
  std::map<uint64_t, std::vector<std::string>> perLine;
  bool completedByStop = false;
  bool deliveredByCapture = false;
  for (const Received& r : log.events()) {
    perLine[r.lineId].push_back(r.name);
    if (r.thread == stopThread && r.name == "LineCompleted") completedByStop = true;
    if (r.thread != stopThread) deliveredByCapture = true;
  }
  EXPECT_TRUE(deliveredByCapture);
  EXPECT_TRUE(completedByStop) << "the open line was not completed by stop()";
  // Whatever came between, a line has to open with LineStarted and close with LineCompleted,
  // including the one cut short by stop().
  for (const auto& [id, names] : perLine) {
    EXPECT_EQ(names.front(), "LineStarted") << "line " << id;
    EXPECT_EQ(names.back(), "LineCompleted") << "line " << id;
  }
  // The count is taken after the first stop() so that a second one delivering anything, such as a
  // repeated completion, would show.
  const size_t count = log.events().size();
  mic.stop();  // not listening: nothing happens
  EXPECT_EQ(log.events().size(), count);
}

INSTANTIATE_TEST_SUITE_P(MicTranscriber, MicTranscriberLive, ::testing::Values(Format{16000, 1}, Format{48000, 2}),
                         [](const ::testing::TestParamInfo<Format>& info) {
                           // Test names may hold no decimal point, so the rate is cut to an
                           // integer: {48000, 2} becomes "48000Hz2Channels".
                           return std::to_string(static_cast<int>(info.param.sampleRate)) + "Hz" +
                                  std::to_string(info.param.channels) + "Channels";
                         });

// Listeners change on this thread while the capture thread delivers events.
TEST(MicTranscriber, ListenersCanChangeWhileListening) {
  PulseTestServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  quillvane::testing_files::TemporaryDirectory dir;
  const std::filesystem::path speech = writeSpeech(dir.path());
  ASSERT_FALSE(speech.empty());
  MicTranscriber mic("", ModelArch::mediumStreaming, 0.5, 16000, 1, 256, withoutModels());
  EventLog log;
  std::vector<std::string> objectLog;
  const auto object = std::make_shared<RecordingListener>("O", objectLog);
  mic.start();
  // Atomic because the player thread writes it while this thread polls it.
  std::atomic<bool> played{false};
  std::thread player([&] {
    EXPECT_TRUE(server.play(speech));
    played = true;
  });
  // Each pass registers a callback and an object, leaves them in place for 5 ms of possible
  // deliveries, then removes both. The list changes many times during one playback, and it is
  // empty when the loop ends.
  while (!played) {
    mic.addListener([&](const TranscriptEvent& event) { log.add(event); });
    mic.addListener(object);
    std::this_thread::sleep_for(5ms);
    mic.removeListener(object);
    mic.removeAllListeners();
  }
  player.join();
  // The loop left no listener behind, so one is registered again to receive what stop() delivers.
  // Without it the log would depend on events that happened to fall into the 5 ms windows.
  mic.addListener([&](const TranscriptEvent& event) { log.add(event); });
  mic.stop();
  EXPECT_FALSE(log.events().empty());
}

// The address names a socket inside a fresh, empty directory, so no server can be listening there.
TEST(MicTranscriber, AnUnreachableAudioServerIsAPermissionDenial) {
  quillvane::testing_files::TemporaryDirectory dir;
  const std::string address = "unix:" + (dir.path() / "no-server").string();
  const char* previous = std::getenv("PULSE_SERVER");
  // Copied because the setenv below may invalidate the pointer from getenv. Afterwards the pointer
  // serves just as a flag that tells an unset variable from an empty one.
  const std::string saved = previous ? previous : "";
  setenv("PULSE_SERVER", address.c_str(), 1);
  MicTranscriber mic("", ModelArch::mediumStreaming, 0.5, 16000, 1, 1024, withoutModels());
  try {
    mic.start();
    // ADD_FAILURE records the failure and carries on. FAIL would return from the test and leave
    // PULSE_SERVER pointing at the missing socket for later tests in this process.
    ADD_FAILURE() << "started without a server";
  } catch (const QuillvaneError& error) {
    EXPECT_EQ(error.kind(), QuillvaneError::Kind::custom);
    EXPECT_EQ(error.message(), "Microphone permission denied");
    EXPECT_EQ(error.code(), -1);
  }
  EXPECT_FALSE(mic.isListening());
  previous ? setenv("PULSE_SERVER", saved.c_str(), 1) : unsetenv("PULSE_SERVER");
}

TEST(MicTranscriber, AFormatTheServerCannotDeliverIsRefused) {
  PulseTestServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  // The cases are a zero rate, zero channels, a rate that is not a whole number, and 64 channels,
  // which is above PulseAudio's limit of 32. A working server is running, so the refusal comes
  // from the format and not from the connection.
  for (const Format format : {Format{0, 1}, Format{16000, 0}, Format{16000.5, 1}, Format{16000, 64}}) {
    MicTranscriber mic("", ModelArch::mediumStreaming, 0.5, format.sampleRate, format.channels, 1024, withoutModels());
    try {
      mic.start();
      ADD_FAILURE() << "started with " << format.sampleRate << " Hz, " << format.channels << " channels";
    } catch (const QuillvaneError& error) {
      EXPECT_EQ(error.message(), "Failed to create target audio format");
      EXPECT_EQ(error.code(), -1);
    }
    EXPECT_FALSE(mic.isListening());
  }
}

TEST(MicTranscriber, ConstructionFailuresAreThrown) {
  EXPECT_THROW(MicTranscriber("/nonexistent/model", ModelArch::mediumStreaming), QuillvaneError);
}

TEST(MicTranscriber, DestructionWhileListeningStopsCleanly) {
  PulseTestServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  // Declared outside the block so that it outlives the transcriber, whose destructor may still
  // deliver events into it.
  EventLog log;
  {
    MicTranscriber mic("", ModelArch::mediumStreaming, 0.5, 16000, 1, 512, withoutModels());
    mic.addListener([&](const TranscriptEvent& event) { log.add(event); });
    mic.start();
    // Gives the capture half a second to run before the block ends without a stop(). No speech is
    // played, so an empty log passes as well; the check below rules out error events only.
    std::this_thread::sleep_for(500ms);
  }
  for (const Received& r : log.events()) EXPECT_NE(r.name, "TranscriptError");
}

}  // namespace
