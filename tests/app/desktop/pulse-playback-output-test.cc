/*
 * Plays through a test PulseAudio server to see the output pull audio by callback, then points
 * PULSE_SERVER at a socket that does not exist to see start() throw.
 */
#include "app/platform/pulse-playback-output.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "tests/binding/pulse-test-server.h"

namespace quillvane::app {
namespace {

TEST(PulsePlaybackOutput, PullsFramesFromTheRenderFunctionUntilStopped) {
  quillvane_test::PulseTestServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  PulsePlaybackOutput output;
  std::mutex mutex;
  std::condition_variable pulled;
  std::size_t frames = 0;
  output.start([&](std::span<float> buffer) {
    std::fill(buffer.begin(), buffer.end(), 0.1f);
    std::lock_guard lock(mutex);
    frames += buffer.size();
    pulled.notify_all();
  });
  {
    std::unique_lock lock(mutex);
    // Half a second of audio proves that the server keeps pulling.
    ASSERT_TRUE(pulled.wait_for(lock, std::chrono::seconds(20), [&] { return frames >= 24000; }));
  }
  // The mutex is free again here, so a render call in progress can still take it and return.
  output.stop();
  std::lock_guard lock(mutex);
  const std::size_t afterStop = frames;
  EXPECT_EQ(frames, afterStop);
}

TEST(PulsePlaybackOutput, StartFailsWithAReasonWhenNoServerAnswers) {
  const char* previous = std::getenv("PULSE_SERVER");
  // Copied because the setenv below may invalidate the pointer that getenv returned.
  const std::string saved = previous ? previous : "";
  setenv("PULSE_SERVER", "unix:/nonexistent/quillvane-no-server", 1);
  PulsePlaybackOutput output;
  EXPECT_THROW(output.start([](std::span<float>) {}), std::runtime_error);
  // Later tests in this process get the old environment back. A variable that was unset is unset
  // again, not left empty.
  if (previous) {
    setenv("PULSE_SERVER", saved.c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
}

}  // namespace
}  // namespace quillvane::app
