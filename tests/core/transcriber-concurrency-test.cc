// Several streams of one transcriber with the real voice-activity, streaming and speaker
// models, fed from several threads, while a second transcriber works and a third is loaded
// and freed; run under ThreadSanitizer in CI, so that every lock path runs.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "quillvane-c-api.h"
#include "tests/core/model-kit-fixture.h"
#include "tests/core/speech-fixture.h"

namespace {

const transcriber_option_t kNoModels[] = {{"skip_transcription", ""}, {"identify_speakers", "false"}};

struct Line {
  float start, end;
  bool complete;
  bool has_text;
  bool has_speaker;
};

// Feeds the audio in 100 ms blocks with a request after each; returns the final lines.
std::vector<Line> run_stream(int32_t transcriber, int32_t stream, const std::vector<float>& audio,
                             std::atomic<int>& errors) {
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
    const transcript_line_t& l = out->lines[i];
    lines.push_back(
        {l.start_time, l.start_time + l.duration, l.is_complete != 0, l.text != nullptr, l.has_speaker_id != 0});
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

TEST(TranscriberConcurrency, StreamsWithAllModelsAndOtherTranscribersInParallel) {
  const auto audio = quillvane::testing_speech::synthesise(
      {{"Shall we begin with the budget?", "en", 50, 1.0}, {"Yes, the numbers are ready.", "en+f2", 60, 1.0}}, 48000);
  ASSERT_FALSE(audio.samples.empty());
  const std::string kit = quillvane::testing_kit::model_dir("medium-streaming").string();
  const transcriber_option_t with_speakers[] = {{"identify_speakers", "true"}};
  const int32_t first = quillvane_load_transcriber_from_files(kit.c_str(), QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING,
                                                              with_speakers, 1, 20000);
  const int32_t second = quillvane_load_transcriber_from_files("", 5, kNoModels, 2, 20000);
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);

  std::atomic<int> errors{0};
  std::vector<std::vector<Line>> results(4);
  std::vector<std::thread> threads;
  for (int i = 0; i < 3; ++i) {
    const int32_t stream = quillvane_create_stream(first, 0);
    threads.emplace_back([&, i, stream] { results[i] = run_stream(first, stream, audio.samples, errors); });
  }
  threads.emplace_back([&] {
    const int32_t stream = quillvane_create_stream(second, 0);
    results[3] = run_stream(second, stream, audio.samples, errors);
    transcript_t* out = nullptr;
    if (quillvane_transcribe_without_streaming(second, audio.samples.data(), audio.samples.size(), 48000, 0, &out))
      ++errors;
  });
  // Transcribers come and go meanwhile, one of them freed while a call on it may run.
  threads.emplace_back([&] {
    for (int round = 0; round < 3; ++round) {
      const int32_t third = quillvane_load_transcriber_from_files("", 5, kNoModels, 2, 20000);
      const int32_t stream = quillvane_create_stream(third, 0);
      quillvane_start_stream(third, stream);
      std::thread feeder([&] {
        for (int block = 0; block < 20; ++block) {
          quillvane_transcribe_add_audio_to_stream(third, stream, audio.samples.data(), 4800, 48000, 0);
        }
      });
      quillvane_free_transcriber(third);
      feeder.join();
    }
  });
  for (auto& thread : threads) thread.join();

  // Each stream has its own voice-activity state, so every one cuts the same lines.
  EXPECT_EQ(errors, 0);
  for (const auto& lines : results) {
    EXPECT_TRUE(covers_every_sentence(lines, audio));
    ASSERT_EQ(lines.size(), results[0].size());
    for (size_t i = 0; i < lines.size(); ++i) {
      EXPECT_EQ(lines[i].start, results[0][i].start);
      EXPECT_EQ(lines[i].end, results[0][i].end);
      EXPECT_TRUE(lines[i].complete);
    }
  }
  for (int i = 0; i < 3; ++i) {
    for (const Line& line : results[i]) EXPECT_TRUE(line.has_text && line.has_speaker);
  }
  quillvane_free_transcriber(first);
  quillvane_free_transcriber(second);
}

}  // namespace
