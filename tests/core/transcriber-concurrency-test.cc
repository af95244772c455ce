// Several streams of one transcriber fed from several threads while a second
// transcriber works on another; run under ThreadSanitizer in CI.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "quillvane-c-api.h"
#include "tests/core/speech-fixture.h"

namespace {

const transcriber_option_t kNoModels[] = {{"skip_transcription", ""}, {"identify_speakers", "false"}};

struct Line {
  float start, end;
  bool complete;
};

// Feeds the audio in 100 ms blocks with a request after each; returns the final lines.
std::vector<Line> run_stream(int32_t transcriber, int32_t stream, const std::vector<float>& audio, std::atomic<int>& errors) {
  transcript_t* out = nullptr;
  if (quillvane_start_stream(transcriber, stream) != 0) ++errors;
  for (size_t at = 0; at < audio.size(); at += 4800) {
    const size_t n = std::min<size_t>(4800, audio.size() - at);
    if (quillvane_transcribe_add_audio_to_stream(transcriber, stream, audio.data() + at, n, 48000, 0) != 0) ++errors;
    if (quillvane_transcribe_stream(transcriber, stream, 0, &out) != 0) ++errors;
  }
  if (quillvane_stop_stream(transcriber, stream) != 0) ++errors;
  if (quillvane_transcribe_stream(transcriber, stream, 0, &out) != 0) ++errors;
  std::vector<Line> lines;
  for (uint64_t i = 0; out != nullptr && i < out->line_count; ++i) {
    lines.push_back({out->lines[i].start_time, out->lines[i].start_time + out->lines[i].duration,
                     out->lines[i].is_complete != 0});
  }
  return lines;
}

// Every sentence's middle lies inside one of the lines.
bool covers_every_sentence(const std::vector<Line>& lines, const quillvane::testing_speech::SpokenAudio& audio) {
  for (size_t i = 0; i < audio.onsets.size(); ++i) {
    const double middle = (audio.onsets[i] + audio.ends[i]) / 2;
    bool covered = false;
    for (const Line& line : lines) covered |= line.start <= middle && middle <= line.end;
    if (!covered) return false;
  }
  return true;
}

TEST(TranscriberConcurrency, FourStreamsAndASecondTranscriberInParallel) {
  const auto audio = quillvane::testing_speech::synthesise(quillvane::testing_speech::three_sentences(), 48000);
  const int32_t first = quillvane_load_transcriber_from_files("", 5, kNoModels, 2, 20000);
  const int32_t second = quillvane_load_transcriber_from_files("", 5, kNoModels, 2, 20000);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  std::atomic<int> errors{0};
  std::vector<std::vector<Line>> results(5);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    const int32_t stream = quillvane_create_stream(first, 0);
    threads.emplace_back([&, i, stream] { results[i] = run_stream(first, stream, audio.samples, errors); });
  }
  threads.emplace_back([&] {
    const int32_t stream = quillvane_create_stream(second, 0);
    results[4] = run_stream(second, stream, audio.samples, errors);
    transcript_t* out = nullptr;
    if (quillvane_transcribe_without_streaming(second, audio.samples.data(), audio.samples.size(), 48000, 0, &out))
      ++errors;
  });
  for (auto& thread : threads) thread.join();

  // The voice-activity model is one recurrent instance shared by every stream of the
  // process, so interleaved streams may cut their speech slightly differently; each must
  // still find every sentence in complete lines.
  EXPECT_EQ(errors, 0);
  for (const auto& lines : results) {
    EXPECT_TRUE(covers_every_sentence(lines, audio));
    for (const Line& line : lines) EXPECT_TRUE(line.complete);
  }
  quillvane_free_transcriber(first);
  quillvane_free_transcriber(second);
}

}  // namespace
