// Cost of segment transcription with the streaming model (the kit's medium-streaming
// model, the application's architecture) on a 60-second stretch of real speech.
//
// Prints, one per line ("name value unit"):
//   stream_encode_frames_first10s            feature frames given to the encoder per request, first 10 s
//   stream_encode_frames_last10s             the same over the last 10 s of the segment
//   stream_encode_frames_per_request_growth  last / first: near 1.0 when only new audio is encoded
//   engine_overhead_ratio                    CPU time of adding audio and requesting transcripts /
//                                            CPU time of the speech model's runs inside them
//   stream_request_time                      mean CPU time of one add + request
//
// The growth figures come from one 60-second segment grown in 0.5 s steps (one line, one
// request per step, no decoding), with the kit's model. The overhead figures feed the same
// speech through the C interface to the default model (models/medium-streaming-en) in 0.5 s
// steps with a transcript request after each, as the binding does; they are printed as
// "name value unit ±spread" (median and spread over repeats). The speech model's time leaves
// out the voice-activity model's runs (the segmenter is part of the engine's cost here, and
// vad-bench measures it on its own). Every session runs on the calling thread (one inference
// thread), so this thread's CPU time holds the work of both sides and nothing of other
// processes. Model run time is measured by wrapping ONNX Runtime's Run in the function table
// the engine obtains: this program defines OrtGetApiBase, which takes precedence over the
// runtime library's. Reading the thread's CPU clock is a system call (over a microsecond on
// a virtual machine) and a request makes about a hundred timed runs, so the readings' own
// cost, measured back to back, is taken out of both sides: each timed run adds two readings
// to the engine's time and one (from the first reading to the second) to the model's.
#include <dlfcn.h>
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
#include "core/quillvane-c-api.h"
#include "core/transcriber.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kStep = kRate / 2;
constexpr double kSeconds = 60.0;

// Model run accounting, filled by the wrapped Run.
struct RunStats {
  double run_seconds = 0.0;    // CPU time of every run but the voice-activity model's
  int64_t timed_runs = 0;      // runs whose time is in run_seconds
  int64_t encoder_frames = 0;  // frames of every "features" input of a one-input session (the encoder)
};
RunStats stats;

double thread_cpu_seconds() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// The voice-activity model's inputs are "input" and "state".
bool is_voice_activity_run(const char* const* input_names, size_t input_count) {
  return input_count == 2 && std::strcmp(input_names[0], "input") == 0 && std::strcmp(input_names[1], "state") == 0;
}

// CPU time of one reading of the thread's CPU clock: the smallest mean over batches of
// back-to-back readings.
double clock_reading_seconds() {
  constexpr int kBatches = 20;
  constexpr int kReadings = 1000;
  double best = 1.0;
  for (int batch = 0; batch < kBatches; ++batch) {
    const double first = thread_cpu_seconds();
    double last = first;
    for (int i = 0; i < kReadings; ++i) last = thread_cpu_seconds();
    best = std::min(best, (last - first) / kReadings);
  }
  return best;
}

const OrtApiBase* real_base() {
  static const auto* base = reinterpret_cast<const OrtApiBase* (*)()>(dlsym(RTLD_NEXT, "OrtGetApiBase"))();
  return base;
}

const OrtApi* real_api() { return real_base()->GetApi(ORT_API_VERSION); }

int64_t frames_of(const OrtValue* value) {
  OrtTensorTypeAndShapeInfo* info = nullptr;
  if (OrtStatus* status = real_api()->GetTensorTypeAndShape(value, &info)) {
    real_api()->ReleaseStatus(status);
    return 0;
  }
  int64_t dims[3] = {0, 0, 0};
  size_t count = 0;
  OrtStatus* status = real_api()->GetDimensionsCount(info, &count);
  if (status == nullptr && count == 3) status = real_api()->GetDimensions(info, dims, 3);
  if (status != nullptr) real_api()->ReleaseStatus(status);
  real_api()->ReleaseTensorTypeAndShapeInfo(info);
  return dims[1];
}

OrtStatus* ORT_API_CALL timed_run(OrtSession* session, const OrtRunOptions* options, const char* const* input_names,
                                  const OrtValue* const* inputs, size_t input_count, const char* const* output_names,
                                  size_t output_count, OrtValue** outputs) NO_EXCEPTION {
  if (input_count == 1 && std::strcmp(input_names[0], "features") == 0) stats.encoder_frames += frames_of(inputs[0]);
  if (is_voice_activity_run(input_names, input_count)) {
    return real_api()->Run(session, options, input_names, inputs, input_count, output_names, output_count, outputs);
  }
  const double start = thread_cpu_seconds();
  OrtStatus* status =
      real_api()->Run(session, options, input_names, inputs, input_count, output_names, output_count, outputs);
  stats.run_seconds += thread_cpu_seconds() - start;
  ++stats.timed_runs;
  return status;
}

const OrtApi* ORT_API_CALL wrapped_get_api(uint32_t version) NO_EXCEPTION {
  static OrtApi table = [] {
    OrtApi copy;
    std::memcpy(&copy, real_api(), sizeof copy);  // the part of the table this build knows
    copy.Run = timed_run;
    return copy;
  }();
  return version <= ORT_API_VERSION || real_base()->GetApi(version) != nullptr ? &table : nullptr;
}

}  // namespace

extern "C" const OrtApiBase* ORT_API_CALL OrtGetApiBase(void) NO_EXCEPTION {
  static const OrtApiBase base = {wrapped_get_api, real_base()->GetVersionString};
  return &base;
}

namespace {

// 60 s of continuous espeak-ng speech at 16 kHz.
std::vector<float> speech() {
  const char* text =
      "The quarterly numbers look better than we expected, and the team in the north has grown again. "
      "Please send the slides to everyone before Friday, so that we can go through them together. "
      "We will meet again next week to review the plan and to decide who takes over the new accounts.";
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quillvane-speech-model-bench";
  std::filesystem::create_directories(dir);
  const std::vector<float> once = quillvane::bench_speech::synthesise_speech_16k(text, dir);
  std::filesystem::remove_all(dir);
  if (once.empty()) return {};
  std::vector<float> audio;
  while (audio.size() < static_cast<size_t>(kSeconds * kRate)) audio.insert(audio.end(), once.begin(), once.end());
  audio.resize(static_cast<size_t>(kSeconds * kRate));
  return audio;
}

void encode_growth(const std::string& model_dir, const std::vector<float>& audio) {
  quillvane::TranscriberOptions options;
  options.model_path = model_dir.c_str();
  options.model_arch = QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING;
  options.identify_speakers = false;
  // Only what reaches the encoder is measured here; decoding from scratch at every request
  // (quadratic in the segment's length) would only lengthen the run, so it is switched off.
  options.max_tokens_per_second = 0.0f;
  quillvane::Transcriber transcriber(options);
  quillvane::SegmentTranscriber& model = *transcriber.segment_transcriber();
  const auto line = model.new_line_state();
  std::vector<int64_t> frames;
  for (size_t count = kStep; count <= audio.size(); count += kStep) {
    const int64_t before = stats.encoder_frames;
    model.transcribe(audio.data(), count, count == audio.size(), line.get());
    frames.push_back(stats.encoder_frames - before);
  }
  const size_t per_10s = 20;
  double first = 0, last = 0;
  for (size_t i = 0; i < per_10s; ++i) {
    first += static_cast<double>(frames[i]);
    last += static_cast<double>(frames[frames.size() - 1 - i]);
  }
  std::printf("stream_encode_frames_first10s %.1f frames\n", first / per_10s);
  std::printf("stream_encode_frames_last10s %.1f frames\n", last / per_10s);
  std::printf("stream_encode_frames_per_request_growth %.3f ratio\n", last / first);
}

void engine_overhead(const std::string& model_dir, const std::vector<float>& audio) {
  constexpr int kRepeats = 5;
  const transcriber_option_t options[] = {{"identify_speakers", "false"}};
  const int32_t t = quillvane_load_transcriber_from_files(model_dir.c_str(), QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING,
                                                          options, 1, QUILLVANE_HEADER_VERSION);
  if (t < 0) std::exit(1);
  const double reading = clock_reading_seconds();
  std::vector<double> ratios, request_ms;
  for (int r = 0; r < kRepeats; ++r) {
    const int32_t s = quillvane_create_stream(t, 0);
    quillvane_start_stream(t, s);
    double engine_seconds = 0.0;
    double run_seconds = 0.0;
    size_t requests = 0;
    transcript_t* out = nullptr;
    for (size_t at = 0; at + kStep <= audio.size(); at += kStep) {
      const double runs_before = stats.run_seconds;
      const int64_t timed_before = stats.timed_runs;
      const double start = thread_cpu_seconds();
      quillvane_transcribe_add_audio_to_stream(t, s, audio.data() + at, kStep, kRate, 0);
      if (quillvane_transcribe_stream(t, s, 0, &out) != 0) std::exit(1);
      const double elapsed = thread_cpu_seconds() - start;
      const auto timed = static_cast<double>(stats.timed_runs - timed_before);
      engine_seconds += elapsed - 2.0 * reading * timed;
      run_seconds += stats.run_seconds - runs_before - reading * timed;
      ++requests;
    }
    quillvane_free_stream(t, s);
    ratios.push_back(engine_seconds / run_seconds);
    request_ms.push_back(1000.0 * engine_seconds / static_cast<double>(requests));
  }
  quillvane_free_transcriber(t);
  quillvane::bench::print_repeated("engine_overhead_ratio", ratios, "ratio");
  quillvane::bench::print_repeated("stream_request_time", request_ms, "ms", 2);
  std::printf("clock_reading_time %.2f us\n", reading * 1e6);
}

}  // namespace

int main() {
  const std::vector<float> audio = speech();
  if (audio.empty()) {
    std::fprintf(stderr, "speech-model-bench: espeak-ng failed\n");
    return 1;
  }
  encode_growth(std::string(QUILLVANE_MODELS_DIR) + "/medium-streaming", audio);
  engine_overhead(QUILLVANE_DEFAULT_MODEL_DIR, audio);
  return 0;
}
