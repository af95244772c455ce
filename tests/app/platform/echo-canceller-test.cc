#include "app/platform/echo-canceller.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace quillvane::app {
namespace {

constexpr std::size_t kFrame = EchoCanceller::kFrameSize;
constexpr std::size_t kRate = EchoCanceller::kSampleRate;

// Speech-like signal: noise in bursts of 300 ms with short pauses.
std::vector<std::int16_t> speechLike(std::size_t samples, unsigned seed) {
  std::mt19937 random(seed);
  std::normal_distribution<float> noise(0.0f, 3000.0f);
  std::vector<std::int16_t> signal(samples);
  for (std::size_t i = 0; i < samples; ++i) {
    const bool talking = (i / (kRate * 3 / 10)) % 4 != 3;
    signal[i] = talking ? static_cast<std::int16_t>(std::clamp(noise(random), -32000.0f, 32000.0f)) : 0;
  }
  return signal;
}

double energy(const std::vector<std::int16_t>& signal, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(signal[i]) * signal[i];
  return sum;
}

}  // namespace

void PrintTo(EchoCancellerKind kind, std::ostream* out) {
  *out << (kind == EchoCancellerKind::speex ? "speex" : "webrtc");
}

namespace {

class EchoCancellers : public ::testing::TestWithParam<EchoCancellerKind> {};

TEST_P(EchoCancellers, RemoveADelayedCopyOfTheReferenceAndKeepTheNearEnd) {
  const std::size_t samples = 8 * kRate;
  const std::vector<std::int16_t> far = speechLike(samples, 7);
  const std::vector<std::int16_t> near = speechLike(samples, 11);
  // The echo: 40 ms later at half the level; then 2 s of near-end alone.
  const std::size_t delay = kRate * 40 / 1000;
  const std::size_t nearStart = 6 * kRate;
  std::vector<std::int16_t> mic(samples, 0);
  for (std::size_t i = 0; i < samples; ++i) {
    if (i < nearStart) {
      mic[i] = i >= delay ? static_cast<std::int16_t>(far[i - delay] / 2) : 0;
    } else {
      mic[i] = near[i];
    }
  }
  std::vector<std::int16_t> reference = far;
  std::fill(reference.begin() + nearStart, reference.end(), 0);
  auto canceller = makeEchoCanceller(GetParam());
  ASSERT_TRUE(canceller);
  std::vector<std::int16_t> out(samples);
  for (std::size_t at = 0; at + kFrame <= samples; at += kFrame) {
    canceller->process(mic.data() + at, reference.data() + at, out.data() + at);
  }
  // After 3 s of convergence the echo is down by far more than the 6 dB it would lose to a
  // canceller that only halved the signal.
  const double erle =
      10 * std::log10(energy(mic, 3 * kRate, nearStart) / std::max(1.0, energy(out, 3 * kRate, nearStart)));
  EXPECT_GT(erle, 15.0) << canceller->name();
  // Near-end speech without far-end audio passes nearly unchanged.
  const double nearLoss =
      10 * std::log10(energy(mic, nearStart + kRate, samples) / std::max(1.0, energy(out, nearStart + kRate, samples)));
  EXPECT_LT(nearLoss, 3.0) << canceller->name();
}

INSTANTIATE_TEST_SUITE_P(EchoCanceller, EchoCancellers,
                         ::testing::Values(EchoCancellerKind::speex, EchoCancellerKind::webrtc), [](const auto& info) {
                           return std::string(info.param == EchoCancellerKind::speex ? "Speex" : "WebRtc");
                         });

}  // namespace
}  // namespace quillvane::app
