#include "core/silero-vad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <string>
#include <vector>

#include "tests/core/ort-utils/ort-test-support.h"
#include "tests/core/speech-fixture.h"
#include "tests/core/test-files.h"

namespace quillvane {
namespace {

using testing_ort::lines_with;
using testing_ort::test_model;

std::vector<float> ramp(size_t count, float first) {
  std::vector<float> values(count);
  std::iota(values.begin(), values.end(), first);
  return values;
}

std::vector<float> slice(const std::vector<float>& v, size_t begin, size_t end) {
  return {v.begin() + static_cast<long>(begin), v.begin() + static_cast<long>(end)};
}

// A model with the voice-activity interface that reports the first input sample (the
// oldest context sample) as its probability and adds 1 to the state.
class SileroVADProbe : public ::testing::Test {
 protected:
  SileroVADProbe()
      : bytes(testing_files::read_bytes(test_model("vad-probe.onnx"))),
        vad(bytes.data(), bytes.size(), 16000, 32, 0.5f) {}
  std::vector<uint8_t> bytes;
  SileroVAD vad;
};

TEST_F(SileroVADProbe, FirstCallSeesZeroContextAndZeroState) {
  ASSERT_TRUE(vad.has_session());
  EXPECT_EQ(vad.window_size(), 512);
  float probability = -1.0f;
  bool is_speech = true;
  vad.predict(ramp(512, 1.0f), &probability, &is_speech);
  EXPECT_EQ(probability, 0.0f);
  EXPECT_FALSE(is_speech);
  EXPECT_EQ(vad.state(), std::vector<float>(256, 1.0f));
  EXPECT_EQ(slice(vad.input_buffer(), 0, 64), std::vector<float>(64, 0.0f));
}

TEST_F(SileroVADProbe, NextCallStartsWithTheLast64SamplesOfThePreviousInput) {
  const std::vector<float> first = ramp(512, 1.0f);
  vad.predict(first, nullptr, nullptr);
  EXPECT_EQ(vad.context(), slice(first, 448, 512));

  float probability = -1.0f;
  bool is_speech = false;
  vad.predict(ramp(512, 1000.0f), &probability, &is_speech);
  EXPECT_EQ(probability, first[448]);  // what the model saw at input position 0
  EXPECT_TRUE(is_speech);
  EXPECT_EQ(slice(vad.input_buffer(), 0, 64), slice(first, 448, 512));
  EXPECT_EQ(vad.state(), std::vector<float>(256, 2.0f));
}

TEST_F(SileroVADProbe, ShortWindowKeepsThePreviousSamplesAfterIt) {
  const std::vector<float> first = ramp(512, 1.0f);
  vad.predict(first, nullptr, nullptr);
  vad.predict(ramp(100, 5000.0f), nullptr, nullptr);
  const auto& input = vad.input_buffer();
  EXPECT_EQ(slice(input, 64, 164), ramp(100, 5000.0f));
  EXPECT_EQ(slice(input, 164, 576), slice(first, 100, 512));
  EXPECT_EQ(vad.context(), slice(first, 448, 512));  // the last 64 positions of the input
}

TEST(SileroVAD, FailedRunLeavesProbabilityStateAndContextUntouched) {
  const auto bytes = testing_files::read_bytes(test_model("vad-wrong-input.onnx"));
  SileroVAD vad(bytes.data(), bytes.size(), 16000, 32, 0.5f);
  ASSERT_TRUE(vad.has_session());
  float probability = 0.25f;
  ::testing::internal::CaptureStderr();
  vad.predict(ramp(512, 1.0f), &probability, nullptr);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(err, "Run failed: ").size(), 1u) << err;
  EXPECT_THAT(err, ::testing::StartsWith("Run failed: "));  // raw, without the log prefix
  EXPECT_EQ(probability, 0.25f);
  EXPECT_EQ(vad.state(), std::vector<float>(256, 0.0f));
  EXPECT_EQ(vad.context(), std::vector<float>(64, 0.0f));
}

TEST(SileroVAD, ModelThatCannotBeLoadedMakesEveryPredictionANoOp) {
  const std::vector<uint8_t> garbage(1000, 0xAB);
  ::testing::internal::CaptureStderr();
  SileroVAD vad(garbage.data(), garbage.size(), 16000, 32, 0.5f);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(lines_with(err, ":ort_session_from_memory(): ORT Error: ").size(), 1u) << err;
  EXPECT_FALSE(vad.has_session());
  float probability = 0.75f;
  vad.predict(ramp(512, 0.0f), &probability, nullptr);
  EXPECT_EQ(probability, 0.75f);
}

TEST(SileroVAD, EmbeddedModelHasTheExpectedSizeAndInterface) {
  ASSERT_EQ(SileroVAD::embedded_model_size(), 2327524u);
  SileroVAD vad;
  ASSERT_TRUE(vad.has_session());
  // Silence is not speech.
  float probability = 1.0f;
  bool is_speech = true;
  for (int i = 0; i < 10; ++i) vad.predict(std::vector<float>(512, 0.0f), &probability, &is_speech);
  EXPECT_LT(probability, 0.1f);
  EXPECT_FALSE(is_speech);
}

TEST(SileroVAD, RealSpeechIsRecognisedAndSilenceIsNot) {
  const auto spoken =
      testing_speech::synthesise({{"The quarterly numbers look good, let us move on.", "en", 50, 1.0}}, 16000);
  ASSERT_FALSE(spoken.samples.empty());
  const std::vector<float>& audio = spoken.samples;

  SileroVAD vad;
  std::vector<float> probabilities;
  for (size_t at = 0; at + 512 <= audio.size(); at += 512) {
    float p = 0.0f;
    vad.predict(audio.data() + at, 512, &p, nullptr);
    probabilities.push_back(p);
  }
  const size_t first_hop = static_cast<size_t>(spoken.onsets[0] * 16000 / 512) + 1;
  const size_t last_hop = static_cast<size_t>(spoken.ends[0] * 16000 / 512);
  ASSERT_LT(first_hop + 10, last_hop);
  const auto speech_hops = slice(probabilities, first_hop, last_hop);
  const auto loud = std::count_if(speech_hops.begin(), speech_hops.end(), [](float p) { return p > 0.5f; });
  EXPECT_GT(loud, static_cast<long>(speech_hops.size() * 6 / 10));
  // The last half second of the trailing silence, after the model has settled.
  const auto tail = slice(probabilities, probabilities.size() - 16, probabilities.size());
  EXPECT_LT(*std::max_element(tail.begin(), tail.end()), 0.2f);
}

TEST(SileroVAD, SharedInstanceIsCreatedOnceAndKept) {
  SileroVAD& first = SileroVAD::shared();
  EXPECT_EQ(&SileroVAD::shared(), &first);
  EXPECT_EQ(SileroVAD::shared_if_created(), &first);
  EXPECT_TRUE(first.has_session());
}

}  // namespace
}  // namespace quillvane
