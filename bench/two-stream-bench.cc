// two_stream_encode_growth: two streams of one transcriber talk at the same time (the same
// espeak-ng speech, 0.5 s per stream between requests, streams alternating) through the
// streaming kit model. Prints the frontend runs per request over each stream's last second
// divided by those over its first second; 1 when each request encodes only its new audio.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/quillvane-c-api.h"

namespace {

constexpr int kRate = 16000;
constexpr size_t kStep = kRate / 2;

// Speech from espeak-ng at 16 kHz; empty when synthesis fails.
std::vector<float> speech(const std::string& dir) {
  const std::string wav = dir + "/two-stream.wav";
  const std::string raw = dir + "/two-stream.f32";
  const std::string command =
      "espeak-ng -w '" + wav +
      "' 'The quarterly numbers look better than we expected and the team is confident about the plan, so please "
      "send the slides to everyone before Friday and we will review them together' && sox -V1 '" +
      wav + "' -r 16000 -c 1 -t f32 '" + raw + "'";
  if (std::system(command.c_str()) != 0) return {};
  std::ifstream in(raw, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  std::vector<float> samples(bytes.size() / sizeof(float));
  std::copy_n(bytes.data(), samples.size() * sizeof(float), reinterpret_cast<char*>(samples.data()));
  return samples;
}

// Counts the frontend runs logged while `call` runs (the engine logs them to stderr).
template <typename Call>
size_t frontend_runs(const std::string& log_path, Call call) {
  std::fflush(stderr);
  const int saved = dup(2);
  const int file = open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(file, 2);
  close(file);
  call();
  std::fflush(stderr);
  dup2(saved, 2);
  close(saved);
  std::ifstream in(log_path);
  size_t runs = 0;
  for (std::string line; std::getline(in, line);)
    runs += line.find("ORT Run frontend_session took") != std::string::npos;
  return runs;
}

}  // namespace

int main() {
  char pattern[] = "/tmp/quillvane-bench-XXXXXX";
  const std::string dir = mkdtemp(pattern);
  std::vector<float> audio = speech(dir);
  audio.resize(std::min<size_t>(audio.size(), 7 * kRate));
  if (audio.size() < 4 * kRate) {
    std::fprintf(stderr, "two-stream-bench: speech synthesis failed\n");
    return 1;
  }
  const std::string model = std::string(QUILLVANE_MODELS_DIR) + "/medium-streaming";
  const transcriber_option_t options[] = {{"identify_speakers", "false"}, {"log_ort_run", "true"}};
  const int32_t t = quillvane_load_transcriber_from_files(model.c_str(), QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options,
                                                          2, QUILLVANE_HEADER_VERSION);
  if (t < 0) return 1;
  const int32_t streams[] = {quillvane_create_stream(t, 0), quillvane_create_stream(t, 0)};
  for (const int32_t s : streams) quillvane_start_stream(t, s);
  std::vector<size_t> runs;  // per request, streams alternating
  for (size_t at = 0; at + kStep <= audio.size(); at += kStep) {
    for (const int32_t s : streams) {
      runs.push_back(frontend_runs(dir + "/run.log", [&] {
        transcript_t* out = nullptr;
        quillvane_transcribe_add_audio_to_stream(t, s, audio.data() + at, kStep, kRate, 0);
        quillvane_transcribe_stream(t, s, 0, &out);
      }));
    }
  }
  quillvane_free_transcriber(t);
  std::system(("rm -rf '" + dir + "'").c_str());
  // A second of both streams is four requests.
  size_t first = 0, last = 0;
  for (size_t i = 0; i < 4; ++i) {
    first += runs[i];
    last += runs[runs.size() - 1 - i];
  }
  std::printf("two_stream_encode_growth %.3f ratio\n", first > 0 ? static_cast<double>(last) / first : 0.0);
  return 0;
}
