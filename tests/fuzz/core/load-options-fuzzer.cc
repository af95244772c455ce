// Fuzzes the option pairs of a load through the C interface. Input: one option per line,
// "name=value", or a bare "name" for a null value; the first byte also picks the model
// architecture. Transcription is always skipped, so that a load builds the segmenter and
// the speaker model from the options without a speech model; a transcriber that loads then
// takes a short stream. Every call must return a documented code and never crash.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "core/quillvane-c-api.h"
#include "core/transcriber-options.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {
namespace {

// Where a fuzzed "save_input_wav_path" has the streams' input written instead of the
// directory it names.
const std::string& scratchDirectory() {
  static const std::string path =
      (std::filesystem::temp_directory_path() / ("quillvane-load-fuzz-" + std::to_string(getpid()))).string();
  return path;
}

bool isSaveInputPath(std::string name) {
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name == "save_input_wav_path";
}

// The segmenter runs its model once per hop, so the stream gets a fixed number of hops of
// audio (at most 0.3 s): a hop of one sample would otherwise cost thousands of model runs per
// input under the sanitizers and drown the search in one slow case.
size_t streamSampleCount(const std::vector<transcriber_option_t>& options) {
  constexpr size_t kHopsPerStream = 24;
  constexpr size_t kMaxSamples = 4800;
  TranscriberOptions parsed;
  for (const transcriber_option_t& option : options) {
    try {
      apply_transcriber_option(parsed, option.name, option.value);
    } catch (...) {
      // The load refused these options already; the stream is not reached.
    }
  }
  return std::min(kMaxSamples, kHopsPerStream * static_cast<size_t>(std::max(parsed.vad_hop_size, 1)));
}

void runShortStream(int32_t transcriber, size_t sampleCount) {
  const int32_t stream = quillvane_create_stream(transcriber, 0);
  check(stream >= 0, "a loaded transcriber cannot create a stream");
  check(quillvane_start_stream(transcriber, stream) == QUILLVANE_ERROR_NONE, "a new stream does not start");
  std::vector<float> audio(sampleCount);
  for (size_t i = 0; i < audio.size(); ++i) audio[i] = 0.5f * std::sin(0.05f * static_cast<float>(i * i % 997));
  check(quillvane_transcribe_add_audio_to_stream(transcriber, stream, audio.data(), audio.size(), 16000, 0) ==
            QUILLVANE_ERROR_NONE,
        "audio is refused");
  transcript_t* out = nullptr;
  check(quillvane_transcribe_stream(transcriber, stream, QUILLVANE_FLAG_FORCE_UPDATE, &out) == QUILLVANE_ERROR_NONE,
        "a running stream does not transcribe");
  check(quillvane_stop_stream(transcriber, stream) == QUILLVANE_ERROR_NONE, "the stream does not stop");
  check(quillvane_transcribe_stream(transcriber, stream, 0, &out) == QUILLVANE_ERROR_NONE,
        "a stopped stream does not transcribe");
  for (uint64_t i = 0; i < out->line_count; ++i) check(out->lines[i].is_complete == 1, "a line stays open after stop");
  check(quillvane_free_stream(transcriber, stream) == QUILLVANE_ERROR_NONE, "the stream cannot be freed");
}

}  // namespace

std::vector<std::string> seeds() {
  return {std::string("\x05identify_speakers=false\nvad_threshold=0.3\nvad_hop_size=256\ntranscription_interval=0.1"),
          std::string("\x00VAD_WINDOW_DURATION=0.25\nvad_look_behind_sample_count=512\nvad_max_segment_duration=0.1\n"
                      "identify_speakers=true\nspeaker_id_cluster_threshold=2.5",
                      121),
          std::string("\x02return_audio_data=no\nmax_tokens_per_second=nan\ninference_threads=0"),
          std::string("\x03log_output_text\nsave_input_wav_path=/x.wav\nunknown_option=1\n=\n")};
}

void fuzzOne(std::string_view input) {
  const uint32_t arch = input.empty() ? 0 : static_cast<uint8_t>(input[0]) % 8;
  if (!input.empty()) input.remove_prefix(1);
  std::vector<std::pair<std::string, std::string>> pairs;
  std::vector<bool> hasValue;
  while (!input.empty() && pairs.size() < 32) {
    const std::string_view line = input.substr(0, input.find('\n'));
    input.remove_prefix(std::min(input.size(), line.size() + 1));
    const size_t equals = line.find('=');
    // The C interface reads names and values up to their first NUL, and so does the check
    // that keeps a fuzzed input dump out of the real file system.
    const auto cString = [](std::string_view text) { return std::string(text.substr(0, text.find('\0'))); };
    pairs.emplace_back(cString(line.substr(0, equals)),
                       equals == std::string_view::npos ? std::string() : cString(line.substr(equals + 1)));
    hasValue.push_back(equals != std::string_view::npos);
    if (isSaveInputPath(pairs.back().first)) pairs.back().second = scratchDirectory();
  }
  std::vector<transcriber_option_t> options = {{"skip_transcription", "1"}};
  for (size_t i = 0; i < pairs.size(); ++i) {
    options.push_back({pairs[i].first.c_str(), hasValue[i] ? pairs[i].second.c_str() : nullptr});
  }
  const int32_t transcriber = quillvane_load_transcriber_from_files(
      "/nonexistent-model-directory", arch, options.data(), options.size(), QUILLVANE_HEADER_VERSION);
  if (transcriber >= 0) {
    runShortStream(transcriber, streamSampleCount(options));
    quillvane_free_transcriber(transcriber);
  } else {
    check(transcriber == QUILLVANE_ERROR_UNKNOWN, "a failed load returns a code other than -1");
  }
  // An input that switched on call logging must not slow down every later one.
  log_api_calls = false;
  // The engine creates the directory and writes a file per stream into it.
  std::error_code ignored;
  std::filesystem::remove_all(scratchDirectory(), ignored);
}

}  // namespace quillvane::fuzz
