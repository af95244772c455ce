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

// Feeds the audio in 100 ms blocks with a request after each; returns the final line count.
uint64_t run_stream(int32_t transcriber, int32_t stream, const std::vector<float>& audio, std::atomic<int>& errors) {
  transcript_t* out = nullptr;
  if (quillvane_start_stream(transcriber, stream) != 0) ++errors;
  for (size_t at = 0; at < audio.size(); at += 4800) {
    const size_t n = std::min<size_t>(4800, audio.size() - at);
    if (quillvane_transcribe_add_audio_to_stream(transcriber, stream, audio.data() + at, n, 48000, 0) != 0) ++errors;
    if (quillvane_transcribe_stream(transcriber, stream, 0, &out) != 0) ++errors;
  }
  if (quillvane_stop_stream(transcriber, stream) != 0) ++errors;
  if (quillvane_transcribe_stream(transcriber, stream, 0, &out) != 0) ++errors;
  return out != nullptr ? out->line_count : 0;
}

TEST(TranscriberConcurrency, FourStreamsAndASecondTranscriberInParallel) {
  const auto audio = quillvane::testing_speech::synthesise(quillvane::testing_speech::three_sentences(), 48000);
  const int32_t first = quillvane_load_transcriber_from_files("", 5, kNoModels, 2, 20000);
  const int32_t second = quillvane_load_transcriber_from_files("", 5, kNoModels, 2, 20000);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  std::atomic<int> errors{0};
  std::vector<uint64_t> line_counts(5, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) {
    const int32_t stream = quillvane_create_stream(first, 0);
    threads.emplace_back([&, i, stream] { line_counts[i] = run_stream(first, stream, audio.samples, errors); });
  }
  threads.emplace_back([&] {
    const int32_t stream = quillvane_create_stream(second, 0);
    line_counts[4] = run_stream(second, stream, audio.samples, errors);
    transcript_t* out = nullptr;
    if (quillvane_transcribe_without_streaming(second, audio.samples.data(), audio.samples.size(), 48000, 0, &out))
      ++errors;
  });
  for (auto& thread : threads) thread.join();

  EXPECT_EQ(errors, 0);
  for (const uint64_t count : line_counts) EXPECT_EQ(count, audio.onsets.size());
  quillvane_free_transcriber(first);
  quillvane_free_transcriber(second);
}

}  // namespace
