// The PulseAudio adapters against a real server started by the test, with null sinks and
// sources standing in for loudspeakers and microphones.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "app/capture/audio-device-manager.h"
#include "app/platform/microphone-pcm-sample-vendor.h"
#include "app/platform/pulse-device-backend.h"
#include "app/platform/pulse-system-audio-source.h"
#include "tests/app/capture/capture-fakes.h"
#include "tests/app/platform/pulse-test-support.h"
#include "tests/binding/pulse-test-server.h"

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;

// Polls `done` for up to `timeout`.
template <typename Condition>
bool eventually(Condition done, std::chrono::milliseconds timeout = 10s) {
  // The condition is tried before the deadline is looked at, so it runs at least once even with a
  // zero timeout. A steady clock keeps the wait independent of changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// Each test gets its own fixture and so its own server, and modules loaded by one test are not
// seen by the next. The server outlives the test body's local sources and vendors.
class PulseCaptureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.error();
    // Named after the running test, so that tests do not write over each other's files.
    directory_ = std::filesystem::path(::testing::TempDir()) /
                 ("pulse-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    std::filesystem::create_directories(directory_);
    ASSERT_TRUE(test::tone(440, 1.0, directory_ / "tone.wav"));
  }

  quillvane_test::PulseTestServer server_;
  std::filesystem::path directory_;
};

TEST_F(PulseCaptureTest, SystemAudioIsWhatTheDefaultOutputPlaysUntilTheOutputGoesAway) {
  const auto module = test::loadModule("module-null-sink sink_name=desk rate=48000 channels=2");
  ASSERT_TRUE(module);
  ASSERT_EQ(std::system("pactl set-default-sink desk"), 0);
  std::mutex mutex;
  std::vector<float> left;
  std::optional<PcmFormat> format;
  std::optional<std::string> ended;
  // Declared after the mutex and the variables its callbacks write to, so it is destroyed before
  // them.
  PulseSystemAudioSource source;
  EXPECT_TRUE(source.isServerReachable());
  source.start(
      [&](const PcmBuffer& buffer) {
        std::lock_guard lock(mutex);
        format = buffer.format();
        left.insert(left.end(), buffer.floatChannelData(0), buffer.floatChannelData(0) + buffer.frameLength());
      },
      [&](const std::string& reason) {
        std::lock_guard lock(mutex);
        ended = reason;
      });
  ASSERT_TRUE(test::playInto("desk", directory_ / "tone.wav"));
  {
    // This lock ends with the inner block. Held any longer, it would block the callbacks, and the
    // polling below locks the same mutex.
    std::lock_guard lock(mutex);
    ASSERT_TRUE(format);
    EXPECT_EQ(*format, (PcmFormat{SampleFormat::float32, 48000.0, 2, false}));
    // A 0.5 sine has an RMS of 0.35; the tone fills most of what was captured so far.
    EXPECT_GT(test::rms(left), 0.2);
  }
  ASSERT_TRUE(test::unloadModule(*module));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return ended.has_value();
  }));
  std::lock_guard lock(mutex);
  EXPECT_THAT(ended.value_or(""), ::testing::HasSubstr("\"desk\" is no longer available"));
}

TEST_F(PulseCaptureTest, MicrophoneDeliversTheChosenInputAt24kUntilItGoesAway) {
  const auto module = test::loadModule("module-null-sink sink_name=mic");
  ASSERT_TRUE(module);
  // A null sink's monitor serves as the microphone: what is played into "mic" can be recorded from
  // "mic.monitor".
  const auto index = test::sourceIndex("mic.monitor");
  ASSERT_TRUE(index);
  MicrophonePCMSampleVendor vendor;
  auto buffers = vendor.start(*index);
  ASSERT_TRUE(test::playInto("mic", directory_ / "tone.wav"));
  std::vector<float> samples;
  // Both conditions must hold: half a second of audio at 24 kHz (12000 samples), and a level that
  // silence alone cannot reach. The RMS covers everything read so far, so leading silence only
  // delays the end of the loop.
  while (test::rms(samples) < 0.1 || samples.size() < 12000) {
    auto buffer = buffers->pop();
    ASSERT_TRUE(buffer) << "the microphone ended early";
    ASSERT_EQ(buffer->format(), MicrophoneSource::outputFormat());
    for (std::uint32_t i = 0; i < buffer->frameLength(); ++i)
      samples.push_back(buffer->int16ChannelData(0)[i] / 32768.0f);
  }
  ASSERT_TRUE(test::unloadModule(*module));
  // Buffers queued before the source vanished are still handed out. The reason is read once the
  // queue has reported its end.
  while (buffers->pop()) {
  }
  EXPECT_THAT(buffers->failureReason(), ::testing::HasSubstr("\"mic.monitor\" is no longer available"));
  vendor.stop();
  // A repeated stop must also return, here after the source has already gone.
  vendor.stop();
}

TEST_F(PulseCaptureTest, MicrophoneOfAnUnknownDeviceFailsWithTheDeviceStep) {
  MicrophonePCMSampleVendor vendor;
  try {
    vendor.start(4000);
    FAIL() << "started";
  } catch (const MicrophoneSourceError& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Could not set audio input device (ID: 4000, error: "));
  }
}

TEST_F(PulseCaptureTest, UnreachableServerIsReportedNotWaitedFor) {
  const std::string previous = std::getenv("PULSE_SERVER");
  // Nothing creates a socket at this path, so connecting fails. The variable is process-wide and
  // has to be put back at the end for whatever runs later.
  setenv("PULSE_SERVER", ("unix:" + (directory_ / "no-server").string()).c_str(), 1);
  PulseSystemAudioSource source;
  EXPECT_FALSE(source.isServerReachable());
  EXPECT_THROW(source.start([](const PcmBuffer&) {}, [](const std::string&) {}), SystemAudioSourceError);
  MicrophonePCMSampleVendor vendor;
  try {
    vendor.start(std::nullopt);
    // Records the failure without leaving the test, unlike FAIL(), so that the server address is
    // still restored below.
    ADD_FAILURE() << "started";
  } catch (const MicrophoneSourceError& error) {
    EXPECT_STREQ(error.what(), "Could not find an audio component with VoiceProcessingIO");
  }
  setenv("PULSE_SERVER", previous.c_str(), 1);
}

TEST_F(PulseCaptureTest, DeviceListSkipsMonitorsAndFollowsTheServer) {
  // Loaded before alpha_mic yet expected after it, so the list cannot be in load order. Nor can it
  // be in byte order of the descriptions, where "Zeta" would precede "alpha".
  ASSERT_TRUE(test::loadModule("module-null-source source_name=zeta_mic description=Zeta"));
  auto mainThread = std::make_shared<test::ManualMainThread>();
  struct Selection : DeviceSelectionStore {
    std::optional<std::string> load() const override { return uid; }
    void save(const std::optional<std::string>& value) override { uid = value; }
    std::optional<std::string> uid;
  };
  auto selection = std::make_shared<Selection>();
  AudioDeviceManager manager(std::make_shared<PulseDeviceBackend>(), selection, mainThread);
  auto uids = [&] {
    // Device changes reach the manager through the main thread, which is run by hand here. Each
    // poll therefore runs the pending work before it reads the list.
    mainThread->runPending();
    std::vector<std::string> result;
    for (const auto& device : manager.availableInputDevices()) result.push_back(device.uid);
    return result;
  };
  EXPECT_EQ(uids(), (std::vector<std::string>{"zeta_mic"}));  // the monitors are not listed
  const auto alpha = test::loadModule("module-null-source source_name=alpha_mic description=alpha");
  ASSERT_TRUE(alpha);
  EXPECT_TRUE(eventually([&] { return uids() == std::vector<std::string>{"alpha_mic", "zeta_mic"}; }));
  manager.setSelectedDeviceUID("alpha_mic");
  // The selection is kept by name and resolved to the server's current index. Once the device is
  // unloaded the name has no index, and the last check expects no ID instead of a stale one.
  EXPECT_EQ(manager.selectedDeviceID(), test::sourceIndex("alpha_mic"));
  ASSERT_TRUE(test::unloadModule(*alpha));
  EXPECT_TRUE(eventually([&] { return uids() == std::vector<std::string>{"zeta_mic"}; }));
  EXPECT_FALSE(manager.selectedDeviceID());
}

}  // namespace
}  // namespace quillvane::app
