// The echo-cancelled microphone at its end, against a real server started by the test: a pipe
// source stands in for the microphone, so the vendor records exactly the samples the test
// writes into it and nothing else, and every one of them must reach the consumer before the
// queue ends, whether the vendor was stopped or the server went away.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numbers>
#include <thread>
#include <vector>

#include "app/platform/microphone-pcm-sample-vendor.h"
#include "tests/app/platform/pulse-test-support.h"
#include "tests/binding/pulse-test-server.h"

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;

// 147 samples at 44.1 kHz are 80 at 24 kHz: for a multiple of 147, the drained converter
// gives out exactly that share, no sample more or less.
constexpr std::size_t kInputStep = 147;
constexpr std::size_t kOutputStep = 80;
static_assert(MicrophonePCMSampleVendor::kVoiceProcessingInputSampleRate * kOutputStep == 24000.0 * kInputStep);

constexpr std::size_t outputSamplesFor(std::size_t inputSamples) { return inputSamples / kInputStep * kOutputStep; }

// Whole 10 ms frames and a part of one: the part is what the pairer still holds at the end.
constexpr std::size_t kFirstRunSamples = 100 * 441 + 147;
constexpr std::size_t kSecondRunSamples = 30 * 441 + 294;
static_assert(kFirstRunSamples % kInputStep == 0 && kSecondRunSamples % kInputStep == 0);

// The converter holds back 16 samples at these rates; the end gives them out.
constexpr std::size_t kConverterHold = 16;
// What the pairer may hold while it waits for the reference: 100 ms and a frame, at 24 kHz.
constexpr std::size_t kOutputHeldForTheReference = 2400 + 240;

// What comes out before the end once every whole 10 ms frame has gone through: the part
// frame after them and what the converter holds back come only with the end.
constexpr std::size_t outputOfWholeFrames(std::size_t inputSamples) {
  return outputSamplesFor(inputSamples - inputSamples % 441) - kConverterHold;
}

// A 440 Hz tone at half scale; its RMS is 0.35.
std::vector<std::int16_t> tone(std::size_t samples) {
  std::vector<std::int16_t> out(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    out[i] = static_cast<std::int16_t>(
        std::lround(16383.0 * std::sin(2 * std::numbers::pi * 440.0 * static_cast<double>(i) / 44100.0)));
  }
  return out;
}

double rmsOf(const std::vector<std::int16_t>& samples, std::size_t from, std::size_t to) {
  std::vector<float> part;
  for (std::size_t i = from; i < std::min(to, samples.size()); ++i) part.push_back(samples[i] / 32768.0f);
  return test::rms(part);
}

// Every sample of a tone of `inputSamples` came out, at 24 kHz, and the last ones (which
// only the end gives out) are its tail at about its level, not silence.
void expectTheWholeTone(const std::vector<std::int16_t>& samples, std::size_t inputSamples) {
  const std::size_t expected = outputSamplesFor(inputSamples);
  EXPECT_EQ(samples.size(), expected);
  const std::size_t endOnly = expected - outputOfWholeFrames(inputSamples);
  const double body = rmsOf(samples, expected / 2, expected - endOnly);
  EXPECT_GT(rmsOf(samples, expected - endOnly, expected), 0.6 * body) << "the tone's level: " << body;
}

// Reads one run's queue on a thread of its own until it ends, as the transcriber does.
class Consumer {
 public:
  explicit Consumer(std::shared_ptr<PcmBufferQueue> queue) : queue_(std::move(queue)), thread_([this] { read(); }) {}
  // Ends the queue from this side too, so that a test that failed early does not wait.
  ~Consumer() {
    queue_->finish();
    thread_.join();
  }

  // Waits (up to 10 s) until at least `count` samples came; false if they did not.
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 10s, [&] { return samples_.size() >= count || ended_; }) && samples_.size() >= count;
  }
  // Waits for the end of the queue; every sample read.
  std::vector<std::int16_t> all() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return ended_; });
    return samples_;
  }
  std::string failureReason() const { return queue_->failureReason(); }

 private:
  void read() {
    while (auto buffer = queue_->pop()) {
      EXPECT_EQ(buffer->format(), MicrophoneSource::outputFormat());
      std::lock_guard lock(mutex_);
      samples_.insert(samples_.end(), buffer->int16ChannelData(0), buffer->int16ChannelData(0) + buffer->frameLength());
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    ended_ = true;
    changed_.notify_all();
  }

  std::shared_ptr<PcmBufferQueue> queue_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int16_t> samples_;
  bool ended_ = false;
  std::thread thread_;
};

class MicrophoneStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.emplace();
    ASSERT_TRUE(server_->ready()) << server_->error();
    // A directory of its own: tests of other builds may run at the same time.
    std::string pattern = (std::filesystem::temp_directory_path() / "quillvane-mic-stop-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    directory_ = pattern;
    const auto fifo = directory_ / "mic.fifo";
    // At the rendered format, so that the server passes the samples through unchanged.
    ASSERT_TRUE(test::loadModule("module-pipe-source source_name=pipe_mic format=s16le rate=44100 channels=1 file=" +
                                 fifo.string()));
    // Held open for the whole test: while it is, the source gives only what is written.
    writer_ = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(writer_, 0);
    const auto index = test::sourceIndex("pipe_mic");
    ASSERT_TRUE(index);
    microphone_ = *index;
  }
  void TearDown() override {
    if (writer_ >= 0) ::close(writer_);
    std::error_code ignored;
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }

  // Writes samples into the microphone.
  void speak(const std::vector<std::int16_t>& samples) {
    const auto* bytes = reinterpret_cast<const char*>(samples.data());
    std::size_t left = samples.size() * sizeof(std::int16_t);
    while (left > 0) {
      const ssize_t written = ::write(writer_, bytes, left);
      ASSERT_GT(written, 0);
      bytes += written;
      left -= static_cast<std::size_t>(written);
    }
  }

  // Waits until the server has taken everything written, then a little longer for it to
  // reach the vendor: far less than the last 100 ms of a burst wait for their reference.
  void letTheMicrophoneTakeItAll() {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    int unread = 0;
    while (::ioctl(writer_, FIONREAD, &unread) == 0 && unread > 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(unread, 0);
    std::this_thread::sleep_for(300ms);
  }

  std::optional<quillvane_test::PulseTestServer> server_;
  std::filesystem::path directory_;
  int writer_ = -1;
  std::uint32_t microphone_ = 0;
};

struct StopCase {
  const char* name;
  // Whether the stop comes while the last 100 ms still wait for their reference (the
  // microphone's burst is time-stamped ahead of the reference, which comes in real time),
  // or once every whole frame has gone through.
  bool whileWaitingForTheReference;
};

void PrintTo(const StopCase& c, std::ostream* out) { *out << c.name; }

class MicrophoneStop : public MicrophoneStopTest, public ::testing::WithParamInterface<StopCase> {};

// Two runs of one vendor: each delivers exactly its own samples, the second nothing of the
// first's.
TEST_P(MicrophoneStop, DeliversEverySampleOfEachRunBeforeTheEnd) {
  MicrophonePCMSampleVendor vendor;
  for (const std::size_t inputSamples : {kFirstRunSamples, kSecondRunSamples}) {
    SCOPED_TRACE(inputSamples);
    Consumer consumer(vendor.start(microphone_));
    speak(tone(inputSamples));
    if (GetParam().whileWaitingForTheReference) {
      ASSERT_TRUE(consumer.waitFor(outputOfWholeFrames(inputSamples) - kOutputHeldForTheReference));
      letTheMicrophoneTakeItAll();
    } else {
      ASSERT_TRUE(consumer.waitFor(outputOfWholeFrames(inputSamples)));
    }
    vendor.stop();
    expectTheWholeTone(consumer.all(), inputSamples);
    EXPECT_EQ(consumer.failureReason(), "");
  }
}

INSTANTIATE_TEST_SUITE_P(MicrophonePCMSampleVendor, MicrophoneStop,
                         ::testing::Values(StopCase{"StoppedWhileWaitingForTheReference", true},
                                           StopCase{"StoppedAfterEveryWholeFrame", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MicrophoneStopTest, ServerGoingAwayEndsTheQueueAfterEverySampleAndStopReturns) {
  MicrophonePCMSampleVendor vendor;
  Consumer consumer(vendor.start(microphone_));
  speak(tone(kFirstRunSamples));
  ASSERT_TRUE(consumer.waitFor(outputOfWholeFrames(kFirstRunSamples) - kOutputHeldForTheReference));
  letTheMicrophoneTakeItAll();
  server_.reset();
  expectTheWholeTone(consumer.all(), kFirstRunSamples);
  EXPECT_THAT(consumer.failureReason(), ::testing::HasSubstr("\"pipe_mic\" is no longer available"));
  vendor.stop();
  vendor.stop();
}

}  // namespace
}  // namespace quillvane::app
