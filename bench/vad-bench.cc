// Cost of the speech segmenter on real speech, against the floor set by the model itself.
//
// Prints, one per line ("name value unit"):
//   vad_realtime_factor  seconds of audio segmented per second of processing
//   vad_cost_ratio       segmenter time per hop / bare model run time per hop
//   vad_hop_time         segmenter time per 512-sample hop
//   vad_bare_run_time    bare model run per hop
//
// The bare run is the least work that gives the model the same inputs: one session made
// like the voice-activity model's (one thread, all optimisations), input values made once
// over fixed buffers, and per hop only the copy of context + hop, Run, and taking the state
// back. Both loops run on this thread, interleaved, and the fastest of the repeats is kept.
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/speech-audio.h"
#include "core/silero-vad.h"
#include "core/voice-activity-detector.h"

namespace {

using quillvane::SileroVAD;
using Clock = std::chrono::steady_clock;

constexpr size_t kHop = 512;
constexpr size_t kContext = 64;
constexpr size_t kChunk = 8000;  // half a second per call, as a stream's transcript request gives it

const OrtApi* ort() { return OrtGetApiBase()->GetApi(23); }

void check(OrtStatus* status) {
  if (status == nullptr) return;
  std::fprintf(stderr, "vad-bench: ONNX Runtime error: %s\n", ort()->GetErrorMessage(status));
  std::exit(1);
}

class BareModel {
 public:
  BareModel() {
    check(ort()->CreateEnv(ORT_LOGGING_LEVEL_WARNING, "vad-bench", &env_));
    check(ort()->CreateSessionOptions(&options_));
    check(ort()->SetIntraOpNumThreads(options_, 1));
    check(ort()->SetInterOpNumThreads(options_, 1));
    check(ort()->SetSessionGraphOptimizationLevel(options_, ORT_ENABLE_ALL));
    check(ort()->CreateSessionFromArray(env_, SileroVAD::embedded_model_data(), SileroVAD::embedded_model_size(),
                                        options_, &session_));
    check(ort()->CreateCpuMemoryInfo(OrtArenaAllocator, OrtMemTypeCPU, &memory_info_));
    const int64_t input_shape[] = {1, static_cast<int64_t>(input_.size())};
    const int64_t state_shape[] = {2, 1, 128};
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, input_.data(), input_.size() * 4, input_shape, 2,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs_[0]));
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, state_.data(), state_.size() * 4, state_shape, 3,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs_[1]));
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, &sample_rate_, sizeof sample_rate_, nullptr, 0,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_INT64, &inputs_[2]));
  }
  ~BareModel() {
    for (OrtValue* v : inputs_) ort()->ReleaseValue(v);
    ort()->ReleaseMemoryInfo(memory_info_);
    ort()->ReleaseSession(session_);
    ort()->ReleaseSessionOptions(options_);
    ort()->ReleaseEnv(env_);
  }

  float run(const float* hop) {
    std::memcpy(input_.data() + kContext, hop, kHop * sizeof(float));
    OrtValue* outputs[2] = {nullptr, nullptr};
    check(ort()->Run(session_, nullptr, kInputNames, inputs_, 3, kOutputNames, 2, outputs));
    float* probability = nullptr;
    float* state = nullptr;
    check(ort()->GetTensorMutableData(outputs[0], reinterpret_cast<void**>(&probability)));
    check(ort()->GetTensorMutableData(outputs[1], reinterpret_cast<void**>(&state)));
    const float result = *probability;
    std::memcpy(state_.data(), state, state_.size() * sizeof(float));
    std::memcpy(input_.data(), input_.data() + kHop, kContext * sizeof(float));
    ort()->ReleaseValue(outputs[0]);
    ort()->ReleaseValue(outputs[1]);
    return result;
  }

 private:
  static constexpr const char* kInputNames[] = {"input", "state", "sr"};
  static constexpr const char* kOutputNames[] = {"output", "stateN"};
  OrtEnv* env_ = nullptr;
  OrtSessionOptions* options_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_info_ = nullptr;
  std::vector<float> input_ = std::vector<float>(kContext + kHop, 0.0f);
  std::vector<float> state_ = std::vector<float>(256, 0.0f);
  int64_t sample_rate_ = 16000;
  OrtValue* inputs_[3] = {};
};

// About a minute of meeting-like 16 kHz audio: sentences separated by pauses.
std::vector<float> meeting_audio() {
  const char* sentences[] = {
      "Good morning everyone, thanks for joining the call today.",
      "The quarterly numbers look better than we expected, mostly thanks to the new customers.",
      "Please send the slides to everyone before Friday so that we can review them.",
      "We will meet again next week to go through the plan for the second half of the year.",
  };
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillvane-vad-bench";
  std::filesystem::create_directories(dir);
  std::vector<float> audio;
  while (audio.size() < 60 * 16000) {
    for (const char* sentence : sentences) {
      const auto speech = quillvane::bench_speech::synthesise_speech_16k(sentence, dir);
      if (speech.empty()) {
        std::fprintf(stderr, "vad-bench: espeak-ng could not synthesise speech\n");
        std::exit(1);
      }
      audio.insert(audio.end(), speech.begin(), speech.end());
      quillvane::bench_speech::append_silence(audio, 1.2, 16000);
    }
  }
  std::filesystem::remove_all(dir);
  return audio;
}

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double time_bare(BareModel& model, const std::vector<float>& audio) {
  float sink = 0.0f;
  const auto start = Clock::now();
  for (size_t at = 0; at + kHop <= audio.size(); at += kHop) sink += model.run(audio.data() + at);
  const double elapsed = seconds_since(start);
  if (sink < 0.0f) std::fprintf(stderr, "impossible\n");
  return elapsed;
}

double time_segmenter(const std::vector<float>& audio, size_t* segment_count) {
  quillvane::VoiceActivityDetector vad(0.5f, 16, static_cast<int>(kHop), 8192, 240000);
  vad.start();
  const auto start = Clock::now();
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    vad.process_audio(audio.data() + at, std::min(kChunk, audio.size() - at), 16000.0f);
  }
  vad.stop();
  const double elapsed = seconds_since(start);
  *segment_count = vad.segments().size();
  return elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  const int repeats = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  const std::vector<float> audio = meeting_audio();
  const double hops = static_cast<double>(audio.size() / kHop);
  const double audio_seconds = static_cast<double>(audio.size()) / 16000.0;

  BareModel bare;
  size_t segment_count = 0;
  time_bare(bare, audio);  // warm-up of both paths
  time_segmenter(audio, &segment_count);

  double best_bare = 1e30;
  double best_segmenter = 1e30;
  for (int r = 0; r < repeats; ++r) {
    if (r % 2 == 0) {
      best_bare = std::min(best_bare, time_bare(bare, audio));
      best_segmenter = std::min(best_segmenter, time_segmenter(audio, &segment_count));
    } else {
      best_segmenter = std::min(best_segmenter, time_segmenter(audio, &segment_count));
      best_bare = std::min(best_bare, time_bare(bare, audio));
    }
  }
  std::fprintf(stderr, "vad-bench: %.1f s of audio, %.0f hops, %zu segments, %d repeats\n", audio_seconds, hops,
               segment_count, repeats);
  std::printf("vad_realtime_factor %.1f x\n", audio_seconds / best_segmenter);
  std::printf("vad_cost_ratio %.3f ratio\n", best_segmenter / best_bare);
  std::printf("vad_hop_time %.1f us\n", best_segmenter / hops * 1e6);
  std::printf("vad_bare_run_time %.1f us\n", best_bare / hops * 1e6);
  return 0;
}
