// Segmenters on several threads at once, from the shared model's concurrent first use on
// (run under ThreadSanitizer).
#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "core/silero-vad.h"
#include "core/voice-activity-detector.h"
#include "tests/core/speech-fixture.h"

namespace quillvane {
namespace {

struct Cut {
  float start, end;
  bool operator==(const Cut&) const = default;
};

// Segments the audio in 100 ms calls and returns where the segments lie.
std::vector<Cut> segment(VoiceActivityDetector& vad, const std::vector<float>& audio) {
  vad.start();
  for (size_t at = 0; at < audio.size(); at += 1600) {
    vad.process_audio(audio.data() + at, std::min<size_t>(1600, audio.size() - at), 16000.0f);
  }
  vad.stop();
  std::vector<Cut> cuts;
  for (const VoiceActivitySegment& s : vad.segments()) cuts.push_back({s.start_time, s.end_time});
  return cuts;
}

TEST(SileroVADConcurrency, SegmentersRunAtOnceCutLikeOneAlone) {
  ASSERT_EQ(SileroVAD::shared_if_created(), nullptr) << "the model must not exist before the race";
  const auto speech = testing_speech::synthesise(
      {{"Shall we begin with the budget?", "en", 50, 0.8}, {"Yes, the numbers are ready.", "en+f2", 60, 0.8}}, 16000);
  ASSERT_FALSE(speech.samples.empty());

  constexpr int kThreads = 4;
  std::latch ready(kThreads);
  std::vector<std::vector<Cut>> results(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      ready.arrive_and_wait();  // construct and run at the same moment
      VoiceActivityDetector vad(0.5f, 16, 512, 8192, 240000);
      results[static_cast<size_t>(i)] = segment(vad, speech.samples);
    });
  }
  for (std::thread& t : threads) t.join();

  VoiceActivityDetector alone(0.5f, 16, 512, 8192, 240000);
  const std::vector<Cut> expected = segment(alone, speech.samples);
  ASSERT_EQ(expected.size(), 2u);
  for (const auto& cuts : results) EXPECT_EQ(cuts, expected);
}

}  // namespace
}  // namespace quillvane
