#include "core/resampler.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace quillvane {
namespace {

std::vector<float> ramp(size_t n) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), 0.0f);
  return v;
}

float mean(const std::vector<float>& v, size_t first, size_t last) {
  float sum = 0.0f;
  for (size_t i = first; i <= last; ++i) sum += v[i];
  return sum / static_cast<float>(last - first + 1);
}

TEST(Resampler, DownsampleAveragesOverlappingWindowsAndClampsTheLast) {
  const auto input = ramp(480);
  const auto output = resample_audio(input, 48000, 16000);
  ASSERT_EQ(output.size(), 160u);
  EXPECT_FLOAT_EQ(output[0], mean(input, 0, 3));
  EXPECT_FLOAT_EQ(output[1], mean(input, 3, 6));
  EXPECT_FLOAT_EQ(output[158], mean(input, 474, 477));
  EXPECT_FLOAT_EQ(output[159], mean(input, 477, 479));
}

TEST(Resampler, UpsampleInterpolatesAndRepeatsTheLastSample) {
  const auto input = ramp(160);
  std::vector<float> squared(input.size());
  for (size_t i = 0; i < input.size(); ++i) squared[i] = input[i] * input[i];
  const auto output = resample_audio(squared, 16000, 48000);
  ASSERT_EQ(output.size(), 480u);
  EXPECT_FLOAT_EQ(output[0], squared[0]);
  EXPECT_FLOAT_EQ(output[3], squared[1]);
  EXPECT_FLOAT_EQ(output[6], squared[2]);
  EXPECT_NEAR(output[4], squared[1] + (squared[2] - squared[1]) / 3.0f, 1e-4f);
  EXPECT_LT(output[476], squared[159]);
  for (size_t i = 477; i < 480; ++i) EXPECT_FLOAT_EQ(output[i], squared[159]) << i;
}

struct LengthCase {
  size_t input;
  float from;
  float to;
  size_t output;
};

class ResamplerLength : public testing::TestWithParam<LengthCase> {};

TEST_P(ResamplerLength, IsTheTruncatedScaledLength) {
  const LengthCase& c = GetParam();
  EXPECT_EQ(resample_audio(std::vector<float>(c.input, 0.25f), c.from, c.to).size(), c.output);
}

INSTANTIATE_TEST_SUITE_P(Table, ResamplerLength,
                         testing::Values(LengthCase{441, 44100, 16000, 160}, LengthCase{4800, 48000, 16000, 1600},
                                         LengthCase{2, 48000, 16000, 0}, LengthCase{0, 48000, 16000, 0},
                                         LengthCase{0, 8000, 16000, 0}, LengthCase{1, 8000, 16000, 2},
                                         LengthCase{1000, 24000, 16000, 666}));

TEST(Resampler, EqualRatesCopy) {
  const std::vector<float> input = {0.5f, -0.25f, 1.0f};
  EXPECT_EQ(resample_audio(input, 16000, 16000), input);
}

}  // namespace
}  // namespace quillvane
