#include "core/silero-vad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include "core/voice-activity-detector.h"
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

// A model with the voice-activity interface that reports the first sample of each input
// row (the oldest context sample) as its probability and adds the number of rows to the
// state.
class SileroVADProbe : public ::testing::Test {
 protected:
  SileroVADProbe() : bytes(testing_files::read_bytes(test_model("vad-probe.onnx"))), vad(bytes.data(), bytes.size()) {}
  float predict(SileroVadState& state, const std::vector<float>& window) {
    return vad.predict(state, window.data(), window.size());
  }
  std::vector<uint8_t> bytes;
  SileroVAD vad;
};

TEST_F(SileroVADProbe, FirstCallSeesZeroContextAndZeroState) {
  SileroVadState state;
  EXPECT_EQ(predict(state, ramp(512, 1.0f)), 0.0f);
  EXPECT_EQ(state.state, std::vector<float>(256, 1.0f));
}

TEST_F(SileroVADProbe, NextCallStartsWithTheLast64SamplesOfThePreviousInput) {
  SileroVadState state;
  const std::vector<float> first = ramp(512, 1.0f);
  predict(state, first);
  EXPECT_EQ(slice(state.input, 0, 64), slice(first, 448, 512));
  EXPECT_EQ(predict(state, ramp(512, 1000.0f)), first[448]);  // what the model saw at input position 0
  EXPECT_EQ(state.state, std::vector<float>(256, 2.0f));
}

TEST_F(SileroVADProbe, ShortWindowKeepsThePreviousSamplesAfterIt) {
  SileroVadState state;
  const std::vector<float> first = ramp(512, 1.0f);
  predict(state, first);
  predict(state, ramp(100, 5000.0f));
  // The next context is the last 64 positions of that input: the first window's tail.
  EXPECT_EQ(slice(state.input, 0, 64), slice(first, 448, 512));
  EXPECT_EQ(slice(state.input, 164, 576), slice(first, 100, 512));
}

// Each stream's memory is its own: interleaving two states gives each the results it
// gets alone, and a reset state starts like a new one.
TEST_F(SileroVADProbe, StatesDoNotHearEachOther) {
  SileroVadState alone;
  std::vector<float> expected;
  for (int i = 0; i < 3; ++i) expected.push_back(predict(alone, ramp(512, 100.0f * static_cast<float>(i))));

  SileroVadState a;
  SileroVadState b;
  for (int i = 0; i < 3; ++i) {
    predict(b, ramp(512, -7.0f));
    EXPECT_EQ(predict(a, ramp(512, 100.0f * static_cast<float>(i))), expected[static_cast<size_t>(i)]);
  }
  EXPECT_EQ(a.state, alone.state);
  a.reset();
  EXPECT_EQ(predict(a, ramp(512, 0.0f)), expected[0]);
  EXPECT_EQ(a.state, std::vector<float>(256, 1.0f));
}

struct BatchCase {
  const char* name;
  size_t windows;
  size_t window_samples;
};

void PrintTo(const BatchCase& c, std::ostream* out) { *out << c.name; }

class SileroVADProbeBatch : public SileroVADProbe, public ::testing::WithParamInterface<BatchCase> {};

// A batch gives each window what a call per window gives it, over as many runs as the batch
// limit needs (600 windows take three), and leaves the same state and context behind.
TEST_P(SileroVADProbeBatch, GivesWhatOneCallPerWindowGives) {
  const auto [name, count, window_samples] = GetParam();
  const std::vector<float> audio = ramp(count * window_samples, 1.0f);
  SileroVadState one_by_one;
  predict(one_by_one, ramp(512, -1000.0f));  // both start from a used context
  SileroVadState batched = one_by_one;
  std::vector<float> expected;
  for (size_t i = 0; i < count; ++i) {
    expected.push_back(vad.predict(one_by_one, audio.data() + i * window_samples, window_samples));
  }
  std::vector<const float*> windows;
  for (size_t i = 0; i < count; ++i) windows.push_back(audio.data() + i * window_samples);
  std::vector<float> probabilities(count, -1.0f);
  vad.predict(batched, windows.data(), count, window_samples, probabilities.data());
  EXPECT_EQ(probabilities, expected);
  EXPECT_EQ(batched.input, one_by_one.input);
  EXPECT_EQ(batched.state, std::vector<float>(256, static_cast<float>(count + 1)));
}

INSTANTIATE_TEST_SUITE_P(Cases, SileroVADProbeBatch,
                         ::testing::Values(BatchCase{"OneWindow", 1, 512}, BatchCase{"ThreeWindows", 3, 512},
                                           BatchCase{"ShortWindows", 5, 100},
                                           BatchCase{"ThreeRuns", 2 * SileroVAD::kMaxWindowsPerRun + 88, 512}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SileroVAD, FailedRunIsRaisedAndLeavesTheStateUntouched) {
  const auto bytes = testing_files::read_bytes(test_model("vad-wrong-input.onnx"));
  SileroVAD vad(bytes.data(), bytes.size());
  SileroVadState state;
  const std::vector<float> window = ramp(512, 1.0f);
  const float* windows[] = {window.data(), window.data()};
  float probabilities[2] = {};
  ::testing::internal::CaptureStderr();
  try {
    vad.predict(state, windows, 2, window.size(), probabilities);
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Voice activity model run failed: "));
  }
  EXPECT_TRUE(lines_with(::testing::internal::GetCapturedStderr(), "Thread ").empty());
  EXPECT_EQ(state.state, std::vector<float>(256, 0.0f));
  EXPECT_EQ(state.input, std::vector<float>(576, 0.0f));
}

// A segmenter whose model fails raises the failure to whoever fed the audio; the audio is
// not taken for silence and no segment is made of it.
TEST(SileroVAD, AFailedRunReachesTheSegmentersCaller) {
  const auto bytes = testing_files::read_bytes(test_model("vad-wrong-input.onnx"));
  const SileroVAD vad(bytes.data(), bytes.size());
  VoiceActivityDetector detector(0.5f, 4, 512, 8192, 0, vad);
  detector.start();
  const std::vector<float> audio = ramp(2048, 0.0f);
  EXPECT_THROW(detector.process_audio(audio.data(), audio.size(), 16000.0f), std::runtime_error);
  EXPECT_TRUE(detector.take_updated_segments().empty());
}

TEST(SileroVAD, ModelThatCannotBeLoadedFailsConstructionWithoutWriting) {
  const std::vector<uint8_t> garbage(1000, 0xAB);
  ::testing::internal::CaptureStderr();
  try {
    SileroVAD vad(garbage.data(), garbage.size());
    ADD_FAILURE() << "no error";
  } catch (const std::runtime_error& error) {
    EXPECT_THAT(error.what(), ::testing::StartsWith("Failed to load the voice activity model: "));
  }
  EXPECT_TRUE(lines_with(::testing::internal::GetCapturedStderr(), "Thread ").empty());
}

TEST(SileroVAD, EmbeddedModelHasTheExpectedInterface) {
  SileroVAD vad;
  // Silence is not speech.
  SileroVadState state;
  const std::vector<float> silence(512, 0.0f);
  float probability = 1.0f;
  for (int i = 0; i < 10; ++i) probability = vad.predict(state, silence.data(), silence.size());
  EXPECT_LT(probability, 0.1f);
}

TEST(SileroVAD, RealSpeechIsRecognisedAndSilenceIsNot) {
  const auto spoken =
      testing_speech::synthesise({{"The quarterly numbers look good, let us move on.", "en", 50, 1.0}}, 16000);
  ASSERT_FALSE(spoken.samples.empty());
  const std::vector<float>& audio = spoken.samples;

  const SileroVAD& vad = SileroVAD::shared();
  SileroVadState state;
  std::vector<float> probabilities;
  for (size_t at = 0; at + 512 <= audio.size(); at += 512)
    probabilities.push_back(vad.predict(state, audio.data() + at, 512));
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

}  // namespace
}  // namespace quillvane
