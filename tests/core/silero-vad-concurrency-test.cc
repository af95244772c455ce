// The shared voice-activity model under concurrent first use (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "core/silero-vad.h"
#include "core/voice-activity-detector.h"

namespace quillvane {
namespace {

TEST(SileroVADConcurrency, SegmentersBuiltAtOnceShareOneModelAndQueueOnItsLock) {
  ASSERT_EQ(SileroVAD::shared_if_created(), nullptr) << "the model must not exist before the race";
  constexpr int kThreads = 4;
  std::latch ready(kThreads);
  std::vector<std::unique_ptr<VoiceActivityDetector>> detectors(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();  // construct at the same moment
      detectors[static_cast<size_t>(i)] = std::make_unique<VoiceActivityDetector>(0.5f, 16, 512, 8192, 240000);
      VoiceActivityDetector& vad = *detectors[static_cast<size_t>(i)];
      vad.start();
      std::vector<float> noise(16000);
      for (size_t n = 0; n < noise.size(); ++n) noise[n] = static_cast<float>((n * 7919 + i) % 200) / 1000.0f - 0.1f;
      vad.process_audio(noise.data(), noise.size(), 16000.0f);
      vad.stop();
    });
  }
  for (std::thread& t : threads) t.join();

  const SileroVAD* shared = SileroVAD::shared_if_created();
  ASSERT_NE(shared, nullptr);
  for (const auto& vad : detectors) {
    EXPECT_EQ(vad->model(), shared);
    EXPECT_EQ(vad->samples_processed(), 31u * 512u);
  }
}

}  // namespace
}  // namespace quillvane
