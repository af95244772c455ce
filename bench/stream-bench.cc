// Streams side by side and long streams:
//   cross_stream_add_audio_p99_ms  99th percentile of add_audio on stream B while stream A
//                                  transcribes, restarts and stops (target <= 50)
//   engine_memory_ratio            the engine's resident growth while one stream takes in
//                                  talking, over the 16 kHz float size of that speech (<= 1.1)
//   long_stream_cost_growth        CPU time per audio minute of quillvane-transcribe streaming
//                                  a 60-minute meeting, over the same for its first 10 minutes
//                                  (<= 1.2); QUILLVANE_BENCH_QUICK=1 uses 12 and 2 minutes
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "bench/speech-audio.h"
#include "core/quillvane-c-api.h"
#include "core/wav-writer.h"
#include "fixtures/espeak-speech.h"
#include "fixtures/process-memory.h"

namespace {

using Clock = std::chrono::steady_clock;
using quillvane::fixtures::resident_bytes;
namespace fs = std::filesystem;

// Every sample count here derives from this rate: a 5 s block is 80000 samples, half a second 8000
// and 10 ms 160. The same value is passed to the engine with each block and to the WAV writer, so
// changing it changes all of them together.
constexpr int kRate = 16000;

// A meeting-like loop of speech: sentences with pauses, repeated to `seconds`.
std::vector<float> meeting(double seconds, const fs::path& dir) {
  const char* sentences[] = {
      "Good morning everyone, thanks for joining the call.",
      "The quarterly numbers look better than we expected, and the team in the north has grown again.",
      "Please send the slides to everyone before Friday, so that we can go through them together.",
      "We will meet again next week to review the plan and to decide who takes over the new accounts.",
  };
  std::vector<float> once;
  for (const char* sentence : sentences) {
    const std::vector<float> spoken = quillvane::bench_speech::synthesise_speech_16k(sentence, dir);
    // One failed sentence makes the whole result empty, which callers treat as failure. The early
    // return also keeps the fill loop below from spinning on an empty loop of speech.
    if (spoken.empty()) return {};
    once.insert(once.end(), spoken.begin(), spoken.end());
    quillvane::bench_speech::append_silence(once, 1.2, kRate);
  }
  std::vector<float> audio;
  const auto total = static_cast<size_t>(seconds * kRate);
  while (audio.size() < total) audio.insert(audio.end(), once.begin(), once.end());
  // Whole rounds overshoot the target, so the tail is cut to the exact length, possibly in the
  // middle of a sentence: 600 s gives 9,600,000 samples.
  audio.resize(total);
  return audio;
}

// User plus system time of child processes that have ended and been waited for. The total covers
// all earlier children too, speech synthesis included, so only the difference between two readings
// belongs to one command.
double children_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int32_t load(const std::string& model_dir, bool speakers) {
  const transcriber_option_t options[] = {{"identify_speakers", speakers ? "true" : "false"}};
  return quillvane_load_transcriber_from_files(model_dir.c_str(), QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options, 1,
                                               QUILLVANE_HEADER_VERSION);
}

void cross_stream_latency(const std::string& model_dir, const std::vector<float>& audio) {
  const int32_t t = load(model_dir, true);
  const int32_t a = quillvane_create_stream(t, 0);
  const int32_t b = quillvane_create_stream(t, 0);
  quillvane_start_stream(t, b);
  // Written by this thread and read by the busy one, hence atomic. Stream A looks at it only
  // between rounds.
  std::atomic<bool> done{false};
  // Stream A: long requests on 5 s of speech, then a stop and a restart, round after round.
  std::thread busy([&] {
    transcript_t* out = nullptr;
    const size_t block = 5 * kRate;
    for (size_t at = 0; !done && at + block <= audio.size(); at += block) {
      quillvane_start_stream(t, a);
      quillvane_transcribe_add_audio_to_stream(t, a, audio.data() + at, block, kRate, 0);
      quillvane_transcribe_stream(t, a, QUILLVANE_FLAG_FORCE_UPDATE, &out);
      quillvane_stop_stream(t, a);
      quillvane_transcribe_stream(t, a, 0, &out);
    }
  });
  std::vector<double> ms;
  const size_t block = kRate / 100;  // 10 ms blocks, as a capture callback hands them over
  // At most 3000 blocks of 160 samples, which is 30 s of audio, are timed. The 2 ms sleep lies
  // outside the timed span and spreads the calls over at least 6 s, so that they fall at different
  // points of stream A's rounds.
  for (size_t at = 0; at + block <= audio.size() && ms.size() < 3000; at += block) {
    const auto start = Clock::now();
    quillvane_transcribe_add_audio_to_stream(t, b, audio.data() + at, block, kRate, 0);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // The order matters: the flag ends stream A's loop, the join waits for the round under way, and
  // only then can the transcriber that both streams use be freed.
  done = true;
  busy.join();
  quillvane_free_transcriber(t);
  std::sort(ms.begin(), ms.end());
  // Multiplying before dividing keeps the integer index exact: 3000 values give index 2970,
  // leaving 29 larger ones above it.
  std::printf("cross_stream_add_audio_p99_ms %.3f ms\n", ms[ms.size() * 99 / 100]);
}

// One stream takes in ten minutes of talking with a request every half second; its lines
// keep their audio. The speech model is left out: its memory does not grow with talking.
void memory_ratio(const std::vector<float>& audio) {
  const transcriber_option_t options[] = {{"skip_transcription", ""}, {"identify_speakers", "false"}};
  const int32_t t = quillvane_load_transcriber_from_files("", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options, 2,
                                                          QUILLVANE_HEADER_VERSION);
  const int32_t s = quillvane_create_stream(t, 0);
  quillvane_start_stream(t, s);
  transcript_t* out = nullptr;
  const size_t block = kRate / 2;
  // The first half second goes in before the baseline reading, so memory taken by the first add
  // and request is not counted as growth.
  quillvane_transcribe_add_audio_to_stream(t, s, audio.data(), block, kRate, 0);
  quillvane_transcribe_stream(t, s, 0, &out);
  const double before = resident_bytes();
  for (size_t at = block; at + block <= audio.size(); at += block) {
    quillvane_transcribe_add_audio_to_stream(t, s, audio.data() + at, block, kRate, 0);
    quillvane_transcribe_stream(t, s, 0, &out);
  }
  quillvane_stop_stream(t, s);
  // This request after the stop leaves in out the lines that are summed below. They are read
  // before the transcriber is freed.
  quillvane_transcribe_stream(t, s, 0, &out);
  const double growth = resident_bytes() - before;
  double speech_samples = 0;
  for (uint64_t i = 0; i < out->line_count; ++i) speech_samples += out->lines[i].audio_data_count;
  // The divisor is the audio held by the lines, not all the audio fed in. With 400 s in the lines
  // it is 6,400,000 samples or 25.6 MB, so 28.16 MB of growth would print 1.100.
  std::printf("engine_memory_ratio %.3f ratio\n", growth / (speech_samples * sizeof(float)));
  quillvane_free_transcriber(t);
}

// Runs the tool through the shell and returns its CPU time. std::system waits for the command, so
// its usage is already in the children's total at the second reading. A failed run ends the
// benchmark, since its time would say nothing about the cost.
double transcribe_cpu_seconds(const std::string& tool, const std::string& model_dir, const fs::path& wav) {
  const auto quoted = quillvane::fixtures::shell_quoted;
  const std::string command =
      quoted(tool) + " --model " + quoted(model_dir) + " " + quoted(wav.string()) + " >/dev/null 2>&1";
  const double before = children_cpu_seconds();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "stream-bench: %s failed\n", command.c_str());
    std::exit(1);
  }
  return children_cpu_seconds() - before;
}

void long_stream_cost(const std::string& model_dir, const fs::path& dir) {
  // Being set is enough, whatever the value.
  const bool quick = std::getenv("QUILLVANE_BENCH_QUICK") != nullptr;
  const double long_minutes = quick ? 12 : 60;
  const double short_minutes = quick ? 2 : 10;
  const std::vector<float> audio = meeting(long_minutes * 60, dir);
  if (audio.empty()) std::exit(1);
  const fs::path whole = dir / "meeting.wav";
  const fs::path first = dir / "meeting-start.wav";
  quillvane::save_wav_data(whole.c_str(), audio.data(), audio.size(), kRate);
  // The short file is the opening of the long one, so both runs start on identical speech and
  // differ only in length.
  quillvane::save_wav_data(first.c_str(), audio.data(), static_cast<size_t>(short_minutes * 60 * kRate), kRate);
  const double short_cost = transcribe_cpu_seconds(QUILLVANE_TRANSCRIBE_TOOL, model_dir, first) / short_minutes;
  const double long_cost = transcribe_cpu_seconds(QUILLVANE_TRANSCRIBE_TOOL, model_dir, whole) / long_minutes;
  // Both costs are per audio minute: 20 s of CPU for 10 minutes is 2.0, 144 s for 60 minutes is
  // 2.4, and the printed growth is 1.200.
  std::printf("long_stream_cost_growth %.3f ratio\n", long_cost / short_cost);
}

}  // namespace

int main() {
  const std::string model_dir = std::string(QUILLVANE_MODELS_DIR) + "/medium-streaming";
  // The process id keeps simultaneous runs from overwriting each other's files. The directory has
  // to last until long_stream_cost returns, because the meeting files are written there and read
  // by the tool.
  const fs::path dir = fs::temp_directory_path() / ("quillvane-stream-bench-" + std::to_string(getpid()));
  fs::create_directories(dir);
  const std::vector<float> audio = meeting(600, dir);
  if (audio.empty()) {
    std::fprintf(stderr, "stream-bench: espeak-ng or sox failed\n");
    return 1;
  }
  cross_stream_latency(model_dir, audio);
  memory_ratio(audio);
  long_stream_cost(model_dir, dir);
  fs::remove_all(dir);
  return 0;
}
