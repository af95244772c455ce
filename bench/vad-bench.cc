// Cost of the speech segmenter on real speech, against the floor set by the model itself.
//
// Prints, one per line ("name value unit ±spread", median and spread over the repeats):
//   vad_realtime_factor  seconds of audio segmented per CPU second
//   vad_cost_ratio       segmenter CPU time / bare model run CPU time, over the same audio
//   vad_hop_time         segmenter CPU time per 512-sample hop
//   vad_bare_run_time    bare model run CPU time per hop
//
// The bare run is the least work that gives the model the same inputs: one session made
// like the voice-activity model's (one thread, all optimisations) over the same hops per run
// as the segmenter (those that each half-second call completes), the state value made once
// over a fixed buffer, and per run only the copies of context + hop into fixed rows, Run,
// and taking the state back. Both sessions run on this thread (one intra-op thread each: the work happens on the
// caller), so this thread's CPU time holds all of it and none of the time the machine gives
// to other processes; wall-clock minima read below 1 on a loaded machine. Each repeat times
// both loops back to back (the order alternating) and gives one ratio.
#include <onnxruntime_c_api.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/repeated-figure.h"
#include "bench/speech-audio.h"
#include "core/silero-vad.h"
#include "core/voice-activity-detector.h"

namespace {

using quillvane::SileroVAD;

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
    const int64_t state_shape[] = {2, 1, 128};
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, state_.data(), state_.size() * 4, state_shape, 3,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs_[1]));
  }
  ~BareModel() {
    ort()->ReleaseValue(inputs_[1]);
    ort()->ReleaseMemoryInfo(memory_info_);
    ort()->ReleaseSession(session_);
    ort()->ReleaseSessionOptions(options_);
    ort()->ReleaseEnv(env_);
  }

  // One run over `count` consecutive hops (at most kMaxHops); returns the sum of their
  // probabilities.
  float run(const float* hops, size_t count) {
    for (size_t i = 0; i < count; ++i) {
      float* row = rows_.data() + i * kRow;
      if (i == 0) {
        std::memcpy(row, context_.data(), kContext * sizeof(float));
      } else {
        std::memcpy(row, hops + i * kHop - kContext, kContext * sizeof(float));
      }
      std::memcpy(row + kContext, hops + i * kHop, kHop * sizeof(float));
    }
    std::memcpy(context_.data(), hops + count * kHop - kContext, kContext * sizeof(float));
    const int64_t input_shape[] = {static_cast<int64_t>(count), static_cast<int64_t>(kRow)};
    check(ort()->CreateTensorWithDataAsOrtValue(memory_info_, rows_.data(), count * kRow * 4, input_shape, 2,
                                                ONNX_TENSOR_ELEMENT_DATA_TYPE_FLOAT, &inputs_[0]));
    OrtValue* outputs[2] = {nullptr, nullptr};
    check(ort()->Run(session_, nullptr, kInputNames, inputs_, 2, kOutputNames, 2, outputs));
    ort()->ReleaseValue(inputs_[0]);
    float* probabilities = nullptr;
    float* state = nullptr;
    check(ort()->GetTensorMutableData(outputs[0], reinterpret_cast<void**>(&probabilities)));
    check(ort()->GetTensorMutableData(outputs[1], reinterpret_cast<void**>(&state)));
    float sum = 0.0f;
    for (size_t i = 0; i < count; ++i) sum += probabilities[i];
    std::memcpy(state_.data(), state, state_.size() * sizeof(float));
    ort()->ReleaseValue(outputs[0]);
    ort()->ReleaseValue(outputs[1]);
    return sum;
  }

  static constexpr size_t kMaxHops = kChunk / kHop + 1;

 private:
  static constexpr size_t kRow = kContext + kHop;
  static constexpr const char* kInputNames[] = {"input", "state"};
  static constexpr const char* kOutputNames[] = {"output", "stateN"};
  OrtEnv* env_ = nullptr;
  OrtSessionOptions* options_ = nullptr;
  OrtSession* session_ = nullptr;
  OrtMemoryInfo* memory_info_ = nullptr;
  std::vector<float> rows_ = std::vector<float>(kMaxHops * kRow, 0.0f);
  std::vector<float> context_ = std::vector<float>(kContext, 0.0f);
  std::vector<float> state_ = std::vector<float>(256, 0.0f);
  OrtValue* inputs_[2] = {};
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

// CPU seconds this thread has used.
double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double seconds_since(double start) { return thread_cpu_seconds() - start; }

// The hops that each call of time_segmenter completes, in one run per call.
double time_bare(BareModel& model, const std::vector<float>& audio) {
  float sink = 0.0f;
  size_t hops_done = 0;
  const double start = thread_cpu_seconds();
  for (size_t at = 0; at < audio.size(); at += kChunk) {
    const size_t hops_complete = std::min(at + kChunk, audio.size()) / kHop;
    if (hops_complete > hops_done) sink += model.run(audio.data() + hops_done * kHop, hops_complete - hops_done);
    hops_done = hops_complete;
  }
  const double elapsed = seconds_since(start);
  if (sink < 0.0f) std::fprintf(stderr, "impossible\n");
  return elapsed;
}

double time_segmenter(const std::vector<float>& audio, size_t* segment_count) {
  quillvane::VoiceActivityDetector vad(0.5f, 16, static_cast<int>(kHop), 8192, 240000);
  vad.start();
  const double start = thread_cpu_seconds();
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

  std::vector<double> ratio, realtime, hop_time, bare_time;
  for (int r = 0; r < repeats; ++r) {
    double bare_seconds = 0.0, segmenter_seconds = 0.0;
    if (r % 2 == 0) {
      bare_seconds = time_bare(bare, audio);
      segmenter_seconds = time_segmenter(audio, &segment_count);
    } else {
      segmenter_seconds = time_segmenter(audio, &segment_count);
      bare_seconds = time_bare(bare, audio);
    }
    ratio.push_back(segmenter_seconds / bare_seconds);
    realtime.push_back(audio_seconds / segmenter_seconds);
    hop_time.push_back(segmenter_seconds / hops * 1e6);
    bare_time.push_back(bare_seconds / hops * 1e6);
  }
  std::fprintf(stderr, "vad-bench: %.1f s of audio, %.0f hops, %zu segments, %d repeats\n", audio_seconds, hops,
               segment_count, repeats);
  quillvane::bench::print_repeated("vad_realtime_factor", realtime, "x", 1);
  quillvane::bench::print_repeated("vad_cost_ratio", ratio, "ratio");
  quillvane::bench::print_repeated("vad_hop_time", hop_time, "us", 1);
  quillvane::bench::print_repeated("vad_bare_run_time", bare_time, "us", 1);
  return 0;
}
