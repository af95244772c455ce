#include "core/voice-activity-detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/silero-vad.h"
#include "tests/case-name.h"
#include "tests/core/speech-fixture.h"

namespace quillvane {
namespace {

constexpr size_t kHop = 512;

// A detector whose model answers are scripted by hop number (1-based); it records the
// hops it was given. Everything else is the real segmenter.
class ScriptedDetector : public VoiceActivityDetector {
 public:
  explicit ScriptedDetector(std::function<float(size_t)> script, float threshold = 0.5f, int window = 16,
                            size_t max_segment_samples = 240000)
      : VoiceActivityDetector(threshold, window, static_cast<int>(kHop), 8192, max_segment_samples),
        script_(std::move(script)) {}
  std::vector<std::vector<float>> hops;

 protected:
  void speech_probabilities(const float* const* chunks, size_t count, size_t n, float* probabilities) override {
    for (size_t i = 0; i < count; ++i) {
      hops.emplace_back(chunks[i], chunks[i] + n);
      probabilities[i] = script_(hops.size());
    }
  }

 private:
  std::function<float(size_t)> script_;
};

// Sample i of the stream has the value i, so a segment's audio tells where it came from.
class RampFeeder {
 public:
  void feed(VoiceActivityDetector& vad, size_t count) {
    std::vector<float> samples(count);
    for (float& s : samples) s = static_cast<float>(next_++);
    vad.process_audio(samples.data(), samples.size(), 16000.0f);
  }
  void feed_hops(VoiceActivityDetector& vad, size_t hops) { feed(vad, hops * kHop); }

 private:
  size_t next_ = 0;
};

// A segment's times agree with its audio, which is one unbroken stretch of the stream.
void expect_consistent(const VoiceActivitySegment& s) {
  ASSERT_FALSE(s.audio.empty());
  EXPECT_NEAR(s.start_time * 16000.0f, s.audio.front(), 0.5f);
  EXPECT_NEAR(s.end_time * 16000.0f, s.audio.back() + 1.0f, 0.5f);
  for (size_t i = 1; i < s.audio.size(); ++i) {
    if (s.audio[i] != s.audio[i - 1] + 1.0f) {
      ADD_FAILURE() << "audio jumps at " << i;
      return;
    }
  }
}

std::function<float(size_t)> always(float p) {
  return [p](size_t) { return p; };
}

struct ChunkingCase {
  std::vector<size_t> chunk_sizes;
  float sample_rate;
  size_t hops;
  size_t pending;
};

void PrintTo(const ChunkingCase& c, std::ostream* out) {
  *out << c.chunk_sizes.size() << " chunks at " << c.sample_rate << " Hz";
}

class VoiceActivityDetectorChunking : public ::testing::TestWithParam<ChunkingCase> {};

TEST_P(VoiceActivityDetectorChunking, FormsWholeHopsAndKeepsTheRest) {
  ScriptedDetector vad(always(0.0f));
  vad.start();
  float next = 0.0f;
  for (size_t size : GetParam().chunk_sizes) {
    std::vector<float> samples(size);
    for (float& s : samples) s = next++;
    vad.process_audio(samples.data(), size, GetParam().sample_rate);
  }
  EXPECT_EQ(vad.hops.size(), GetParam().hops);
  EXPECT_EQ(vad.pending_sample_count(), GetParam().pending);
  EXPECT_EQ(vad.samples_processed(), GetParam().hops * kHop);
  if (GetParam().sample_rate == 16000.0f) {
    // Hops are consecutive stretches of the input, across call boundaries.
    for (size_t h = 0; h < vad.hops.size(); ++h) EXPECT_EQ(vad.hops[h].front(), static_cast<float>(h * kHop));
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, VoiceActivityDetectorChunking,
                         ::testing::Values(ChunkingCase{{1000}, 16000.0f, 1, 488},
                                           ChunkingCase{{511}, 16000.0f, 0, 511},
                                           ChunkingCase{{300, 300, 300, 300}, 16000.0f, 2, 176},
                                           ChunkingCase{{200, 1700}, 16000.0f, 3, 364},
                                           ChunkingCase{{1536}, 48000.0f, 1, 0}, ChunkingCase{{3000}, 48000.0f, 1, 488},
                                           ChunkingCase{{0}, 16000.0f, 0, 0}),
                         [](const auto& info) {
                           std::string name;
                           for (const size_t size : info.param.chunk_sizes) name += std::to_string(size) + "_";
                           return name + "At" + std::to_string(static_cast<int>(info.param.sample_rate)) + "Hz";
                         });

TEST(VoiceActivityDetector, NineHopsOfCertainSpeechOpenTheFirstSegmentAtTimeZero) {
  ScriptedDetector vad(always(1.0f));
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 8);  // mean 8/16 is not above 0.5
  EXPECT_TRUE(vad.segments().empty());
  feeder.feed_hops(vad, 1);
  ASSERT_EQ(vad.segments().size(), 1u);
  const VoiceActivitySegment& s = vad.segments()[0];
  EXPECT_EQ(s.audio.size(), 9 * kHop);  // look-behind limited to what was processed
  EXPECT_EQ(s.start_time, 0.0f);
  EXPECT_FALSE(s.is_complete);
  EXPECT_TRUE(s.just_updated);
  expect_consistent(s);
}

TEST(VoiceActivityDetector, SegmentReachesBackOverTheLookBehindAndClosesWhenTheMeanFalls) {
  // Silence for 11 hops, speech for 12, then silence.
  ScriptedDetector vad([](size_t hop) { return hop >= 12 && hop <= 23 ? 1.0f : 0.0f; });
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 20);
  ASSERT_EQ(vad.segments().size(), 1u);
  EXPECT_FLOAT_EQ(vad.segments()[0].start_time, 0.128f);  // (20 * 512 - 8192) / 16000
  EXPECT_EQ(vad.segments()[0].audio.size(), 8192u);

  feeder.feed_hops(vad, 10);  // hops 21-30: the mean stays above 8/16
  EXPECT_FALSE(vad.segments()[0].is_complete);
  feeder.feed_hops(vad, 1);  // hop 31: the last 16 hops hold 8 speech hops
  const VoiceActivitySegment& s = vad.segments()[0];
  EXPECT_TRUE(s.is_complete);
  EXPECT_TRUE(s.just_updated);
  EXPECT_FLOAT_EQ(s.end_time, 31 * 512 / 16000.0f);
  expect_consistent(s);

  // Taking the segment hands out its audio and clears the mark; a later call leaves it so.
  const std::vector<IndexedSegment> taken = vad.take_updated_segments();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].index, 0u);
  EXPECT_EQ(taken[0].segment.audio.size(), 31 * kHop - (20 * kHop - 8192));
  expect_consistent(taken[0].segment);
  EXPECT_TRUE(vad.segments()[0].audio.empty());
  feeder.feed_hops(vad, 1);
  EXPECT_FALSE(vad.segments()[0].just_updated);
  EXPECT_TRUE(vad.take_updated_segments().empty());
  EXPECT_EQ(vad.segments().size(), 1u);
}

TEST(VoiceActivityDetector, MarksStayUntilTakenAndOpenSegmentsAreCopied) {
  ScriptedDetector vad(always(1.0f));
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 9);
  feeder.feed_hops(vad, 2);  // a second call before anyone took the opening
  std::vector<IndexedSegment> taken = vad.take_updated_segments();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].segment.audio.size(), 11 * kHop);
  EXPECT_EQ(vad.segments()[0].audio.size(), 11 * kHop);  // still growing here
  EXPECT_TRUE(vad.take_updated_segments().empty());
  vad.stop();
  taken = vad.take_updated_segments();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_TRUE(taken[0].segment.is_complete);
}

// Taking only finished segments leaves the open one marked for a later full take.
TEST(VoiceActivityDetector, TakingOnlyFinishedSegmentsKeepsTheOpenOneMarked) {
  ScriptedDetector vad([](size_t hop) { return hop <= 12 || hop >= 30 ? 1.0f : 0.0f; });
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 9);  // the first segment opens
  EXPECT_TRUE(vad.take_updated_segments(false).empty());
  feeder.feed_hops(vad, 30);  // it closes, and the second one opens
  ASSERT_EQ(vad.segments().size(), 2u);
  std::vector<IndexedSegment> taken = vad.take_updated_segments(false);
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].index, 0u);
  EXPECT_TRUE(taken[0].segment.is_complete);
  EXPECT_TRUE(vad.segments()[1].just_updated);
  taken = vad.take_updated_segments();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].index, 1u);
  EXPECT_FALSE(taken[0].segment.is_complete);
}

TEST(VoiceActivityDetector, LongSpeechIsCutAfterTwoThirdsOfTheMaximumAndContinuesWithoutOverlap) {
  ScriptedDetector vad(always(1.0f));
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 313);
  ASSERT_EQ(vad.segments().size(), 1u);
  EXPECT_FALSE(vad.segments()[0].is_complete);
  feeder.feed_hops(vad, 1);  // hop 314: the open audio has just passed 160,000 samples
  ASSERT_EQ(vad.segments().size(), 1u);
  EXPECT_TRUE(vad.segments()[0].is_complete);
  EXPECT_EQ(vad.segments()[0].audio.size(), 160768u);
  // The next hop opens a new segment; its look-behind stops where the cut segment ended,
  // so no audio is in both.
  feeder.feed_hops(vad, 1);
  ASSERT_EQ(vad.segments().size(), 2u);
  const VoiceActivitySegment& next = vad.segments()[1];
  EXPECT_EQ(next.audio.size(), kHop);
  EXPECT_FLOAT_EQ(next.start_time, 314 * 512 / 16000.0f);
  EXPECT_EQ(next.audio.front(), vad.segments()[0].audio.back() + 1.0f);
  expect_consistent(vad.segments()[0]);
  expect_consistent(next);
}

// With threshold 0 the damped probability never falls to the threshold, so only the
// maximum length ends a segment: it is cut there, and the segments tile the stream.
TEST(VoiceActivityDetector, ZeroThresholdTreatsEverythingAsSpeechAndTheMaximumStillCuts) {
  ScriptedDetector vad(always(0.0f), 0.0f, 16, 3000);
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 40);
  EXPECT_TRUE(vad.hops.empty());
  vad.stop();
  ASSERT_EQ(vad.segments().size(), 7u);  // six cut at 6 hops (3,072 samples), the rest at the stop
  float next_start = 0.0f;
  for (const VoiceActivitySegment& s : vad.segments()) {
    EXPECT_TRUE(s.is_complete);
    EXPECT_LE(s.audio.size(), 3000u + kHop);
    EXPECT_FLOAT_EQ(s.start_time, next_start);
    expect_consistent(s);
    next_start = s.end_time;
  }
  EXPECT_FLOAT_EQ(next_start, 40 * 512 / 16000.0f);
}

TEST(VoiceActivityDetector, StopClosesOnlyAnOpenSegmentAndLaterAudioIsIgnored) {
  ScriptedDetector vad([](size_t hop) { return hop <= 20 ? 1.0f : 0.0f; });
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 12);
  ASSERT_EQ(vad.segments().size(), 1u);
  feeder.feed_hops(vad, 1);
  vad.stop();
  EXPECT_FALSE(vad.is_active());
  EXPECT_TRUE(vad.segments()[0].is_complete);
  EXPECT_TRUE(vad.segments()[0].just_updated);
  EXPECT_FLOAT_EQ(vad.segments()[0].end_time, 13 * 512 / 16000.0f);

  feeder.feed_hops(vad, 5);  // ignored while stopped: marks and counts stay
  EXPECT_TRUE(vad.segments()[0].just_updated);
  EXPECT_EQ(vad.samples_processed(), 13 * kHop);

  ScriptedDetector silent(always(0.0f));
  silent.start();
  RampFeeder other;
  other.feed_hops(silent, 5);
  silent.stop();
  EXPECT_TRUE(silent.segments().empty());
}

TEST(VoiceActivityDetector, RestartForgetsEverythingOfThePreviousRun) {
  ScriptedDetector vad([](size_t hop) { return hop <= 20 ? 1.0f : 0.0f; });
  vad.start();
  RampFeeder feeder;
  feeder.feed_hops(vad, 20);
  vad.stop();
  vad.start();
  EXPECT_TRUE(vad.segments().empty());
  EXPECT_EQ(vad.samples_processed(), 0u);
  EXPECT_EQ(vad.pending_sample_count(), 0u);
  // The probability history starts empty again: the silence after the restart opens nothing.
  feeder.feed_hops(vad, 20);
  EXPECT_TRUE(vad.segments().empty());
}

// The real model's probability for every hop, as the detector saw it.
class ProbabilityRecorder : public VoiceActivityDetector {
 public:
  ProbabilityRecorder() : VoiceActivityDetector(0.5f, 16, static_cast<int>(kHop), 8192, 240000) {}
  std::vector<float> probabilities;

 protected:
  void speech_probabilities(const float* const* chunks, size_t count, size_t n, float* out) override {
    VoiceActivityDetector::speech_probabilities(chunks, count, n, out);
    probabilities.insert(probabilities.end(), out, out + count);
  }
};

// After loud noise, a stop and a start, the model sees speech exactly as a fresh detector
// does: the recurrent state and the context samples of the previous run are gone.
TEST(VoiceActivityDetector, RestartGivesTheModelAFreshState) {
  const std::vector<float> speech =
      testing_speech::synthesise({{"Good morning everyone, thanks for joining the call.", "en", 50, 0.2}}, 16000)
          .samples;
  ASSERT_FALSE(speech.empty());
  std::vector<float> noise(32000);
  uint32_t x = 12345;
  for (float& s : noise) {
    x = x * 1664525u + 1013904223u;
    s = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.8f;
  }
  ProbabilityRecorder fresh;
  fresh.start();
  fresh.process_audio(speech.data(), speech.size(), 16000.0f);
  ProbabilityRecorder restarted;
  restarted.start();
  restarted.process_audio(noise.data(), noise.size(), 16000.0f);
  restarted.stop();
  restarted.probabilities.clear();
  restarted.start();
  restarted.process_audio(speech.data(), speech.size(), 16000.0f);
  ASSERT_EQ(restarted.probabilities.size(), speech.size() / kHop);
  EXPECT_EQ(restarted.probabilities, fresh.probabilities);
}

// Samples short of a whole hop still reach an open segment when the stream stops.
TEST(VoiceActivityDetector, StopAddsTheSamplesShortOfAHopToTheOpenSegment) {
  ScriptedDetector vad(always(1.0f));
  vad.start();
  RampFeeder feeder;
  feeder.feed(vad, 12 * kHop + 100);
  vad.stop();
  ASSERT_EQ(vad.segments().size(), 1u);
  EXPECT_EQ(vad.segments()[0].audio.size(), 12 * kHop + 100);
  EXPECT_FLOAT_EQ(vad.segments()[0].end_time, (12 * 512 + 100) / 16000.0f);
  expect_consistent(vad.segments()[0]);
}

TEST(VoiceActivityDetector, RejectsParametersOutsideTheModelLimits) {
  const struct {
    int window;
    int hop;
    size_t look_behind;
  } bad[] = {{16, 0, 8192}, {16, 513, 8192}, {16, 512, 511}, {0, 512, 8192}};
  for (const auto& p : bad) {
    EXPECT_THROW(VoiceActivityDetector(0.5f, p.window, p.hop, p.look_behind, 240000), std::invalid_argument);
  }
  EXPECT_NO_THROW(VoiceActivityDetector(0.5f, 1, 1, 1, 0));
}

// Two spoken sentences between stretches of silence, fed at espeak-ng's 22,050 Hz in
// half-second calls like a live stream.
TEST(VoiceActivityDetector, FindsTwoSentencesInRealSpeech) {
  constexpr int kRate = 22050;
  constexpr double kLeadingSilence = 1.5;
  const auto spoken =
      testing_speech::synthesise({{"Good morning everyone, thanks for joining the call.", "en", 50, 3.0},
                                  {"Let us start with the budget for next year.", "en", 50, 2.0}},
                                 kRate);
  ASSERT_FALSE(spoken.samples.empty());
  std::vector<float> audio(static_cast<size_t>(kLeadingSilence * kRate), 0.0f);
  audio.insert(audio.end(), spoken.samples.begin(), spoken.samples.end());

  VoiceActivityDetector vad(0.5f, 16, 512, 8192, 240000);
  vad.start();
  const size_t chunk = kRate / 2;
  for (size_t at = 0; at < audio.size(); at += chunk) {
    vad.process_audio(audio.data() + at, std::min(chunk, audio.size() - at), static_cast<float>(kRate));
  }
  vad.stop();

  ASSERT_EQ(vad.segments().size(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const VoiceActivitySegment& s = vad.segments()[i];
    const double onset = kLeadingSilence + spoken.onsets[i];
    const double end = kLeadingSilence + spoken.ends[i];
    EXPECT_TRUE(s.is_complete);
    // The look-behind reaches up to 0.512 s before the opening hop, which comes once the
    // smoothed probability has risen; the close follows the speech by the smoothing delay.
    EXPECT_GT(s.start_time, onset - 0.6);
    EXPECT_LT(s.start_time, onset + 0.1);
    EXPECT_GT(s.end_time, end);
    EXPECT_LT(s.end_time, end + 1.0);
    EXPECT_NEAR(static_cast<double>(s.audio.size()), (s.end_time - s.start_time) * 16000.0, 1.0);
  }
}

}  // namespace
}  // namespace quillvane
