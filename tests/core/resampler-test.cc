/*
 * Checks one-call resampling through resample_audio and block-by-block resampling through
 * StreamResampler, mostly against values worked out independently. The first tests pin down the
 * arithmetic: box averages when the rate falls, linear interpolation when it rises, a plain copy
 * when it stays. The parameterised suite then feeds one signal in blocks and holds the stream's
 * sample count and values to the one-call result.
 */
#include "core/resampler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "core/stream-resampler.h"

namespace quillvane {
namespace {

// A sawtooth whose period (1,009 samples) shares no factor with the rates, so a window
// placed at the wrong input index shows in its average.
float sawtooth(uint64_t index) { return static_cast<float>(index % 1009) / 1009.0f - 0.5f; }

// The 172,800,000 inputs go well past 2^24, where a float no longer holds every integer, so a
// position kept in single precision would drift and show here.
TEST(Resampler, AnHourOf48kHzToneInOneCallMatchesTheExactBoxAverage) {
  constexpr uint64_t kInput = 48000ull * 3600;
  std::vector<float> input(kInput);
  for (uint64_t i = 0; i < kInput; ++i) input[i] = sawtooth(i);
  const std::vector<float> output = resample_audio(input, 48000, 16000);
  input = {};
  ASSERT_EQ(output.size(), 16000ull * 3600);
  double worst = 0.0;
  uint64_t worst_at = 0;
  for (uint64_t i = 0; i < output.size(); ++i) {
    // Inputs 3i to 3i + 3 inclusive, the last window cut at the end of the input.
    const uint64_t first = 3 * i;
    // Neighbouring windows share a sample: output 0 averages inputs 0 to 3, output 1 inputs 3 to
    // 6. The last output, 57,599,999, starts at 172,799,997 and has only three inputs left, so the
    // divisor must be 3 there.
    const uint64_t last = std::min(3 * i + 3, kInput - 1);
    double sum = 0.0;
    for (uint64_t k = first; k <= last; ++k) sum += sawtooth(k);
    const double error = std::fabs(output[i] - sum / static_cast<double>(last - first + 1));
    if (error > worst) {
      worst = error;
      worst_at = i;
    }
  }
  EXPECT_LE(worst, 1e-6) << "at output " << worst_at;
}

TEST(Resampler, LinearInterpolationReproducesARampAndHoldsTheLastSample) {
  std::vector<float> ramp(160);
  std::iota(ramp.begin(), ramp.end(), 0.0f);
  const std::vector<float> output = resample_audio(ramp, 16000, 48000);
  ASSERT_EQ(output.size(), 480u);
  // Output i lies at input position i / 3. Output 476 still falls between samples 158 and 159; 477
  // lands on 159, and 478 and 479 have no right neighbour, so they repeat it.
  for (size_t i = 0; i < 477; ++i) EXPECT_NEAR(output[i], static_cast<float>(i) / 3.0f, 1e-4f) << i;
  for (size_t i = 477; i < 480; ++i) EXPECT_EQ(output[i], 159.0f) << i;
}

TEST(Resampler, EqualRatesCopyAndEmptyInputGivesNothing) {
  const std::vector<float> input = {0.5f, -0.25f, 1.0f};
  EXPECT_EQ(resample_audio(input, 16000, 16000), input);
  EXPECT_TRUE(resample_audio({}, 48000, 16000).empty());
  EXPECT_TRUE(resample_audio({}, 8000, 16000).empty());
}

struct BlockingCase {
  float from_rate;
  size_t block;
  size_t total;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// BlockingCase.
void PrintTo(const BlockingCase& c, std::ostream* os) {
  *os << c.from_rate << " Hz in blocks of " << c.block << ", " << c.total << " samples";
}

class StreamResamplerBlocking : public testing::TestWithParam<BlockingCase> {
 protected:
  // The whole input fed in blocks of c.block samples (the last one shorter).
  static std::vector<float> feed_in_blocks(const std::vector<float>& input, const BlockingCase& c,
                                           StreamResampler& resampler) {
    std::vector<float> output;
    for (size_t at = 0; at < input.size(); at += c.block) {
      resampler.process(input.data() + at, std::min(c.block, input.size() - at), output);
      // The count depends on the total fed, not on the cuts. At 44,100 Hz in blocks of 1,000 it is
      // 362 after one block (362.8) and 725 after two (725.6), so the fraction must carry over
      // between calls.
      EXPECT_EQ(resampler.output_count(),
                static_cast<uint64_t>(
                    std::floor(static_cast<double>(std::min(at + c.block, input.size())) * 16000.0 / c.from_rate)));
    }
    return output;
  }
};

TEST_P(StreamResamplerBlocking, ProducesNTimes16000OverRateSamplesWithTheSignalIntact) {
  const BlockingCase& c = GetParam();
  std::vector<float> tone(c.total);
  for (size_t i = 0; i < tone.size(); ++i) {
    tone[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 200.0 * static_cast<double>(i) / c.from_rate));
  }
  StreamResampler blocked(c.from_rate, 16000.0);
  const std::vector<float> output = feed_in_blocks(tone, c, blocked);
  const std::vector<float> whole = resample_audio(tone, c.from_rate, 16000.0f);
  ASSERT_EQ(output.size(), static_cast<size_t>(std::floor(static_cast<double>(c.total) * 16000.0 / c.from_rate)));
  ASSERT_EQ(output.size(), whole.size());
  // A window cut at a block's end lacks the input after it, so such an output may differ
  // from the one-call output by at most the tone's change over one input sample.
  float step = 0.0f;
  // The tolerance follows the rate: about 0.013 at 48,000 Hz and 0.079 at 8,000 Hz.
  for (size_t i = 1; i < tone.size(); ++i) step = std::max(step, std::fabs(tone[i] - tone[i - 1]));
  for (size_t i = 0; i < output.size(); ++i) ASSERT_NEAR(output[i], whole[i], step) << i;

  // A fresh resampler is needed because feed_in_blocks expects output_count() to start from zero.
  // Averaging or interpolating a constant returns it, so a wrong divisor or a zero slipped in at a
  // block edge shows here even if the tone's tolerance hides it.
  StreamResampler constant(c.from_rate, 16000.0);
  const std::vector<float> level = feed_in_blocks(std::vector<float>(c.total, 0.25f), c, constant);
  for (size_t i = 0; i < level.size(); ++i) ASSERT_FLOAT_EQ(level[i], 0.25f) << i;
}

// Test names must be unique, and 48,000 Hz appears twice, hence the block size. Two cases
// differing only in total would clash.
std::string blocking_name(const testing::TestParamInfo<BlockingCase>& info) {
  return std::to_string(static_cast<int>(info.param.from_rate)) + "HzBlocksOf" + std::to_string(info.param.block);
}

// Blocks of 1 and 2 samples hold less than one output's worth of input, so some calls add nothing.
INSTANTIATE_TEST_SUITE_P(Rates, StreamResamplerBlocking,
                         testing::Values(BlockingCase{44100, 1000, 441000}, BlockingCase{48000, 1024, 480000},
                                         BlockingCase{48000, 2, 4800}, BlockingCase{22050, 333, 44100},
                                         BlockingCase{24000, 1, 2400}, BlockingCase{8000, 160, 16000},
                                         BlockingCase{11025, 7, 11025}, BlockingCase{16000, 100, 1600}),
                         blocking_name);

}  // namespace
}  // namespace quillvane
