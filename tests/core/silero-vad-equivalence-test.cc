// The engine's voice-activity model is derived from the pinned original at build time so
// that one run takes a batch of windows. These tests hold it to the original: the original
// graph run one window at a time with the state carried from run to run is the reference,
// over real speech, silence and noise, however the windows are grouped into runs.
#include <gtest/gtest.h>
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/silero-vad.h"
#include "core/voice-activity-detector.h"
#include "tests/core/speech-fixture.h"

namespace quillvane {
namespace {

const OrtApi* ort() { return OrtGetApiBase()->GetApi(23); }

void check(OrtStatus* status) {
  if (status == nullptr) return;
  const std::string message = ort()->GetErrorMessage(status);
  ort()->ReleaseStatus(status);
  throw std::runtime_error(message);
}

// The original model file (both sample rates, one window per run), configured like the
// engine's session, with one stream's memory.
class OriginalModel {
 public:
  OriginalModel() {
    check(ort()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "original-vad", &env_));
    check(ort()->CreateSessionOptions(&options_));
    check(ort()->SetIntraOpNumThreads(options_, 1));
    check(ort()->SetInterOpNumThreads(options_, 1));
    check(ort()->SetSessionGraphOptimizationLevel(options_, ORT_ENABLE_ALL));
    check(ort()->CreateSession(env_, QUILLVANE_VAD_ORIGINAL_IMAGE, options_, &session_));
    check(ort()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_info_));
  }
  ~OriginalModel() {
    ort()->ReleaseMemoryInfo(memory_info_);
    ort()->ReleaseSession(session_);
    ort()->ReleaseSessionOptions(options_);
    ort()->ReleaseEnv(env_);
  }
  OriginalModel(const OriginalModel&) = delete;
  OriginalModel& operator=(const OriginalModel&) = delete;

  void reset() {
    std::fill(input_.begin(), input_.end(), 0.0f);
    std::fill(state_.begin(), state_.end(), 0.0f);
  }

  // One window of n samples (at most 512) after the context; positions past them keep the
  // previous window's samples.
  float run(const float* window, size_t n) {
    std::copy(window, window + n, input_.begin() + 64);
    int64_t sample_rate = 16000;
    const int64_t input_shape[] = {1, 576};
    const int64_t state_shape[] = {2, 1, 128};
    OrtValue* inputs[3] = {};
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, input_.data(), input_.size() * 4, input_shape, 2,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[0]));
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, state_.data(), state_.size() * 4, state_shape, 3,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs[1]));
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, &sample_rate, sizeof sample_rate, nullptr, 0,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs[2]));
    const char* input_names[] = {"input", "state", "sr"};
    const char* output_names[] = {"output", "stateN"};
    OrtValue* outputs[2] = {};
    check(ort()->Run(session_, nullptr, input_names, inputs, 3, output_names, 2, outputs));
    float* probability = nullptr;
    float* state = nullptr;
    check(ort()->GetTensorMutableData(outputs[0], reinterpret_cast<void**>(&probability)));
    check(ort()->GetTensorMutableData(outputs[1], reinterpret_cast<void**>(&state)));
    const float result = *probability;
    std::copy(state, state + state_.size(), state_.begin());
    std::copy(input_.end() - 64, input_.end(), input_.begin());
    for (OrtValue* value : inputs) ort()->ReleaseValue(value);
    for (OrtValue* value : outputs) ort()->ReleaseValue(value);
    return result;
  }

 private:
  OrtEnv* env_ = nullptr;
  OrtSessionOptions* options_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_info_ = nullptr;
  std::vector<float> input_ = std::vector<float>(576, 0.0f);
  std::vector<float> state_ = std::vector<float>(256, 0.0f);
};

// About 9 s at 16 kHz: speech, silence, loud noise, quiet noise, speech again.
const std::vector<float>& mixed_audio() {
  static const std::vector<float> audio = [] {
    const auto spoken =
        testing_speech::synthesise({{"Good morning everyone, thanks for joining the call.", "en", 50, 0.3},
                                    {"Let us start with the budget for next year.", "en+f2", 60, 0.3}},
                                   16000);
    std::vector<float> mixed;
    const size_t half = spoken.samples.size() / 2;
    mixed.insert(mixed.end(), spoken.samples.begin(), spoken.samples.begin() + static_cast<long>(half));
    mixed.insert(mixed.end(), 16000, 0.0f);
    uint32_t x = 12345;
    for (const float level : {0.8f, 0.01f}) {
      for (int i = 0; i < 16000; ++i) {
        x = x * 1664525u + 1013904223u;
        mixed.push_back((static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * level);
      }
    }
    mixed.insert(mixed.end(), spoken.samples.begin() + static_cast<long>(half), spoken.samples.end());
    return mixed;
  }();
  return audio;
}

struct GroupingCase {
  const char* name;
  std::vector<size_t> group_sizes;  // windows per call, repeated until the audio ends
  size_t window_samples;
  size_t restart_at;  // window at which the stream starts afresh (0: never)
};

void PrintTo(const GroupingCase& c, std::ostream* out) { *out << c.name; }

class SileroVADEquivalence : public ::testing::TestWithParam<GroupingCase> {};

TEST_P(SileroVADEquivalence, BatchedRunsMatchTheOriginalWindowByWindow) {
  const std::vector<float>& audio = mixed_audio();
  ASSERT_GT(audio.size(), 16000u * 6);
  const auto& [name, group_sizes, window_samples, restart_at] = GetParam();
  const size_t windows = audio.size() / window_samples;

  OriginalModel original;
  std::vector<float> expected;
  for (size_t w = 0; w < windows; ++w) {
    if (w == restart_at && restart_at > 0) original.reset();
    expected.push_back(original.run(audio.data() + w * window_samples, window_samples));
  }

  const SileroVAD& model = SileroVAD::shared();
  SileroVadState state;
  std::vector<float> probabilities(windows, -1.0f);
  std::vector<const float*> starts;
  size_t group = 0;
  for (size_t w = 0; w < windows;) {
    size_t count = std::min(group_sizes[group++ % group_sizes.size()], windows - w);
    if (w < restart_at && w + count > restart_at) count = restart_at - w;  // a stream ends where it restarts
    if (w == restart_at && restart_at > 0) state.reset();
    starts.clear();
    for (size_t i = 0; i < count; ++i) starts.push_back(audio.data() + (w + i) * window_samples);
    model.predict(state, starts.data(), count, window_samples, probabilities.data() + w);
    w += count;
  }

  float worst = 0.0f;
  size_t worst_window = 0;
  for (size_t w = 0; w < windows; ++w) {
    const float difference = std::fabs(probabilities[w] - expected[w]);
    if (!(difference <= worst)) worst_window = w;
    worst = std::max(worst, difference);
  }
  EXPECT_LE(worst, 1e-5f) << "window " << worst_window << ": " << probabilities[worst_window] << " against "
                          << expected[worst_window];
  // The comparison is not over a flat line: the audio moves the probability a long way.
  const auto [lowest, highest] = std::minmax_element(expected.begin(), expected.end());
  EXPECT_GT(*highest - *lowest, 0.4f);
}

INSTANTIATE_TEST_SUITE_P(Groupings, SileroVADEquivalence,
                         ::testing::Values(GroupingCase{"OneCall", {100000}, 512, 0},
                                           GroupingCase{"OneByOne", {1}, 512, 0}, GroupingCase{"Pairs", {2}, 512, 0},
                                           GroupingCase{"HalfSecondRequests", {15, 16}, 512, 0},
                                           GroupingCase{"Hundreds", {100}, 512, 0},
                                           GroupingCase{"Mixed", {1, 2, 15, 100}, 512, 0},
                                           GroupingCase{"MixedWithRestart", {1, 2, 15, 100}, 512, 140},
                                           GroupingCase{"ShortWindows", {1, 2, 15, 100}, 160, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

// A segmenter whose probabilities come from the original model, one run per hop.
class OriginalModelDetector : public VoiceActivityDetector {
 public:
  OriginalModelDetector() : VoiceActivityDetector(0.5f, 16, 512, 8192, 240000) {}
  void start_afresh() {
    start();
    model_.reset();
  }

 protected:
  void speech_probabilities(const float* const* hops, size_t count, size_t n, float* probabilities) override {
    for (size_t i = 0; i < count; ++i) probabilities[i] = model_.run(hops[i], n);
  }

 private:
  OriginalModel model_;
};

struct Cut {
  float start, end;
  size_t samples;
  bool complete;
  bool operator==(const Cut&) const = default;
};

void PrintTo(const Cut& c, std::ostream* out) {
  *out << c.start << "-" << c.end << " (" << c.samples << (c.complete ? ")" : ", open)");
}

std::vector<Cut> cuts_of(const VoiceActivityDetector& vad) {
  std::vector<Cut> cuts;
  for (const VoiceActivitySegment& s : vad.segments())
    cuts.push_back({s.start_time, s.end_time, s.audio.size(), s.is_complete});
  return cuts;
}

// Two streams fed in turn in half-second calls (at a rate that leaves a partial hop
// between calls) cut their audio where segmenters over the original model cut it, and
// neither changes the other's cuts.
TEST(SileroVADEquivalence, SegmentersCutWhereTheOriginalModelCuts) {
  const std::vector<float>& speech = mixed_audio();
  std::vector<float> reversed(speech.rbegin(), speech.rend());
  const std::vector<const std::vector<float>*> audio = {&speech, &reversed};
  std::vector<std::unique_ptr<VoiceActivityDetector>> streams;
  std::vector<std::unique_ptr<OriginalModelDetector>> references;
  for (size_t i = 0; i < audio.size(); ++i) {
    streams.push_back(std::make_unique<VoiceActivityDetector>(0.5f, 16, 512, 8192, 240000));
    streams.back()->start();
    references.push_back(std::make_unique<OriginalModelDetector>());
    references.back()->start_afresh();
  }
  constexpr size_t kCall = 8000 + 100;
  for (size_t at = 0; at < speech.size(); at += kCall) {
    const size_t n = std::min(kCall, speech.size() - at);
    for (size_t i = 0; i < audio.size(); ++i) {
      streams[i]->process_audio(audio[i]->data() + at, n, 16000.0f);
      references[i]->process_audio(audio[i]->data() + at, n, 16000.0f);
    }
  }
  for (size_t i = 0; i < audio.size(); ++i) {
    SCOPED_TRACE(i);
    streams[i]->stop();
    references[i]->stop();
    EXPECT_GE(references[i]->segments().size(), 2u);
    EXPECT_EQ(cuts_of(*streams[i]), cuts_of(*references[i]));
  }
}

}  // namespace
}  // namespace quillvane
