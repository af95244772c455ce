#include "app/platform/echo-frame-pairer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

namespace quillvane::app {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t kFrame = 441;
const CaptureClock::time_point kStart{std::chrono::seconds(1000)};

// Frame `index` of a stream that starts at `kStart + offset`: every sample holds the number
// of the 10 ms step of its capture time, so a pairing shows which moment it matched.
std::vector<std::int16_t> frameAt(std::chrono::milliseconds offset, std::size_t index) {
  return std::vector<std::int16_t>(kFrame, static_cast<std::int16_t>(100 + offset.count() / 10 + index));
}

struct Paired {
  std::int16_t mic;
  std::int16_t reference;  // 0: silence
  CaptureClock::time_point time;
};

struct PairingCase {
  std::string name;
  std::chrono::milliseconds referenceStart;  // against the microphone's first frame
  std::size_t referenceFrames;
  std::chrono::milliseconds microphonePause;  // before the microphone's frame 10
  // The reference step expected with the microphone's frames 0, 10 and 29 as they come out
  // (after a pause, 10 and 29 come that many frames later; 0: silence).
  std::int16_t expectedAt0;
  std::int16_t expectedAt10;
  std::int16_t expectedAt29;
};

void PrintTo(const PairingCase& c, std::ostream* out) { *out << c.name; }

class EchoFramePairing : public ::testing::TestWithParam<PairingCase> {};

TEST_P(EchoFramePairing, MatchesEachMicrophoneFrameWithTheReferenceOfItsMoment) {
  const PairingCase& c = GetParam();
  EchoFramePairer pairer(EchoFramePairer::Options{}, true);
  std::vector<Paired> paired;
  auto collect = [&](const std::int16_t* mic, const std::int16_t* reference, CaptureClock::time_point time) {
    paired.push_back({mic[0], reference[0], time});
  };
  for (std::size_t i = 0; i < c.referenceFrames; ++i) {
    const auto frame = frameAt(c.referenceStart, i);
    pairer.addReference(frame.data(), frame.size(), kStart + c.referenceStart + i * 10ms);
  }
  for (std::size_t i = 0; i < 30; ++i) {
    const auto pause = i >= 10 ? c.microphonePause : 0ms;
    const auto frame = frameAt(pause, i);
    pairer.addMicrophone(frame.data(), frame.size(), kStart + pause + i * 10ms);
    pairer.drain(collect);
  }
  pairer.referenceEnded();
  pairer.drain(collect);

  // The microphone's frames stay contiguous: a pause comes out as silent frames.
  const std::size_t pauseFrames = static_cast<std::size_t>(c.microphonePause / 10ms);
  ASSERT_EQ(paired.size(), 30 + pauseFrames);
  for (std::size_t i = 0; i < paired.size(); ++i) EXPECT_EQ(paired[i].time, kStart + i * 10ms) << i;
  for (std::size_t i = 10; i < 10 + pauseFrames; ++i) EXPECT_EQ(paired[i].mic, 0) << i;
  // The reference 20 ms (two steps) before each microphone frame, or silence.
  EXPECT_EQ(paired[0].reference, c.expectedAt0);
  EXPECT_EQ(paired[10 + pauseFrames].reference, c.expectedAt10);
  EXPECT_EQ(paired[29 + pauseFrames].reference, c.expectedAt29);
}

INSTANTIATE_TEST_SUITE_P(EchoFramePairer, EchoFramePairing,
                         ::testing::Values(
                             // The reference stream began 300 ms before the microphone's.
                             PairingCase{"ReferenceStartedEarlier", -300ms, 80, 0ms, 100 - 2, 100 + 10 - 2,
                                         100 + 29 - 2},
                             // It began 150 ms after: the first frames have no reference.
                             PairingCase{"ReferenceStartedLater", 150ms, 80, 0ms, 0, 0, 100 + 29 - 2},
                             PairingCase{"NoReference", 0ms, 0, 0ms, 0, 0, 0},
                             // The microphone paused for 50 ms: its later frames meet the reference of their time.
                             PairingCase{"MicrophonePaused", -100ms, 100, 50ms, 100 - 2, 100 + 15 - 2, 100 + 34 - 2}),
                         [](const ::testing::TestParamInfo<PairingCase>& info) { return info.param.name; });

TEST(EchoFramePairer, MicrophoneWaitsBrieflyForItsReferenceAndThenGoesOnAlone) {
  EchoFramePairer pairer(EchoFramePairer::Options{}, true);
  std::vector<Paired> paired;
  auto collect = [&](const std::int16_t* mic, const std::int16_t* reference, CaptureClock::time_point time) {
    paired.push_back({mic[0], reference[0], time});
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const auto frame = frameAt(0ms, i);
    pairer.addMicrophone(frame.data(), frame.size(), kStart + i * 10ms);
  }
  EXPECT_EQ(pairer.drain(collect), 0u);  // 50 ms: still waiting
  for (std::size_t i = 5; i < 12; ++i) {
    const auto frame = frameAt(0ms, i);
    pairer.addMicrophone(frame.data(), frame.size(), kStart + i * 10ms);
  }
  // Past 100 ms the frames go on against silence.
  EXPECT_GE(pairer.drain(collect), 2u);
  ASSERT_FALSE(paired.empty());
  EXPECT_EQ(paired[0].reference, 0);
}

// At the end of the microphone stream, what waited for a reference that never came and the
// part of a frame after it come out as they were, the part frame padded with silence.
TEST(EchoFramePairer, FlushHandsOverEverySampleItHeld) {
  for (const std::size_t heldSamples : {std::size_t{0}, 5 * kFrame, 5 * kFrame + 100, std::size_t{1}}) {
    SCOPED_TRACE(heldSamples);
    EchoFramePairer pairer(EchoFramePairer::Options{}, true);
    std::vector<std::int16_t> handed;
    auto collect = [&](const std::int16_t* mic, const std::int16_t*, CaptureClock::time_point) {
      handed.insert(handed.end(), mic, mic + kFrame);
    };
    std::vector<std::int16_t> samples(heldSamples);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<std::int16_t>(i % 1000 + 1);
    pairer.addMicrophone(samples.data(), samples.size(), kStart);
    EXPECT_EQ(pairer.drain(collect), 0u);  // less than 100 ms: waiting for the reference

    EXPECT_EQ(pairer.flush(collect), heldSamples);
    ASSERT_EQ(handed.size(), (heldSamples + kFrame - 1) / kFrame * kFrame);
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), handed.begin()));
    EXPECT_TRUE(std::all_of(handed.begin() + static_cast<std::ptrdiff_t>(heldSamples), handed.end(),
                            [](std::int16_t sample) { return sample == 0; }));
    handed.clear();
    EXPECT_EQ(pairer.flush(collect), 0u);
    EXPECT_TRUE(handed.empty());
  }
}

}  // namespace
}  // namespace quillvane::app
