// What a caller of the C interface relies on when streams run side by side, stop and start
// again, or get bad input: real synthesised speech, the real voice-activity and speaker
// models, no speech model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <ostream>
#include <regex>
#include <string>
#include <vector>

#include "quillvane-c-api.h"
#include "tests/core/speech-fixture.h"

namespace {

using quillvane::testing_speech::SpokenAudio;
using quillvane::testing_speech::synthesise;

constexpr size_t kBlock = 4800;  // 100 ms at 48 kHz

int32_t load(std::vector<transcriber_option_t> extra = {}, bool speakers = false) {
  std::vector<transcriber_option_t> options = {{"skip_transcription", ""},
                                               {"identify_speakers", speakers ? "true" : "false"}};
  options.insert(options.end(), extra.begin(), extra.end());
  return quillvane_load_transcriber_from_files("", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options.data(),
                                               options.size(), QUILLVANE_HEADER_VERSION);
}

const SpokenAudio& conversation() {
  static const SpokenAudio audio = synthesise(quillvane::testing_speech::three_sentences(), 48000);
  return audio;
}

// Loud noise that moves the voice-activity model's state far from where speech leaves it.
std::vector<float> noise(size_t count) {
  std::vector<float> samples(count);
  uint32_t x = 12345;
  for (float& s : samples) {
    x = x * 1664525u + 1013904223u;
    s = (static_cast<float>(x >> 8) / 16777216.0f - 0.5f) * 0.8f;
  }
  return samples;
}

struct Line {
  float start, duration;
  std::vector<float> audio;
  bool operator==(const Line&) const = default;
};

std::vector<Line> lines_of(const transcript_t* out) {
  std::vector<Line> lines;
  for (uint64_t i = 0; i < out->line_count; ++i) {
    const transcript_line_t& l = out->lines[i];
    lines.push_back({l.start_time, l.duration, std::vector<float>(l.audio_data, l.audio_data + l.audio_data_count)});
  }
  return lines;
}

// Feeds one 100 ms block and asks for a transcript, as the binding does.
void feed_block(int32_t t, int32_t s, const std::vector<float>& audio, size_t at) {
  const size_t n = std::min(kBlock, audio.size() - at);
  ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data() + at, n, 48000, 0), 0);
  transcript_t* out = nullptr;
  ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
}

std::vector<Line> finish(int32_t t, int32_t s) {
  transcript_t* out = nullptr;
  EXPECT_EQ(quillvane_stop_stream(t, s), 0);
  EXPECT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  return lines_of(out);
}

TEST(TranscriberSoundness, StreamsDoNotHearEachOther) {
  const SpokenAudio& speech = conversation();
  ASSERT_FALSE(speech.samples.empty());

  const int32_t alone = load();
  const int32_t a = quillvane_create_stream(alone, 0);
  ASSERT_EQ(quillvane_start_stream(alone, a), 0);
  for (size_t at = 0; at < speech.samples.size(); at += kBlock) feed_block(alone, a, speech.samples, at);
  const std::vector<Line> expected = finish(alone, a);
  ASSERT_EQ(expected.size(), speech.onsets.size());

  // The same conversation on a transcriber whose noise stream ran before and runs in
  // between, block by block.
  const std::vector<float> loud = noise(speech.samples.size());
  const int32_t shared = load();
  const int32_t n = quillvane_create_stream(shared, 0);
  const int32_t b = quillvane_create_stream(shared, 0);
  ASSERT_EQ(quillvane_start_stream(shared, n), 0);
  for (size_t at = 0; at < 10 * kBlock; at += kBlock) feed_block(shared, n, loud, at);
  ASSERT_EQ(quillvane_start_stream(shared, b), 0);
  for (size_t at = 0; at < speech.samples.size(); at += kBlock) {
    feed_block(shared, n, loud, at);
    feed_block(shared, b, speech.samples, at);
  }
  EXPECT_EQ(finish(shared, b), expected);
  quillvane_free_transcriber(alone);
  quillvane_free_transcriber(shared);
}

// Speech that goes on past the stop at 4.25 s, with the last 0.25 s fed after the last
// request: the line ends at the stop, holds all of its audio, has its speaker, and is
// reported complete exactly once.
TEST(TranscriberSoundness, StopKeepsTheTailAndGivesTheLastLineItsSpeaker) {
  const SpokenAudio speech = synthesise(
      {{"We should start with the status of the mobile release since it is the most urgent item on the list for "
        "this week",
        "en", 50, 0.5}},
      48000);
  ASSERT_GT(speech.ends[0], 5.0);
  const size_t stop_at = 4 * 48000 + 12000;  // 4.25 s
  const int32_t t = load({}, true);
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  std::map<uint64_t, int> completions;
  transcript_t* out = nullptr;
  auto count_completions = [&] {
    for (uint64_t i = 0; i < out->line_count; ++i)
      completions[out->lines[i].id] += out->lines[i].is_complete && out->lines[i].is_updated;
  };
  for (size_t at = 0; at < 4 * 48000; at += kBlock) {
    ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, speech.samples.data() + at, kBlock, 48000, 0), 0);
    ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
    count_completions();
  }
  ASSERT_EQ(
      quillvane_transcribe_add_audio_to_stream(t, s, speech.samples.data() + 4 * 48000, stop_at - 4 * 48000, 48000, 0),
      0);
  ASSERT_EQ(quillvane_stop_stream(t, s), 0);
  for (int request = 0; request < 2; ++request) {
    ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
    count_completions();
  }

  ASSERT_GE(out->line_count, 1u);
  const transcript_line_t& last = out->lines[out->line_count - 1];
  EXPECT_TRUE(last.is_complete);
  EXPECT_NEAR(last.start_time + last.duration, 4.25f, 1e-4f);
  EXPECT_EQ(last.audio_data_count, static_cast<uint64_t>(std::lround(last.duration * 16000)));
  EXPECT_TRUE(last.has_speaker_id);
  for (const auto& [id, count] : completions) EXPECT_EQ(count, 1) << "line " << id;
  quillvane_free_transcriber(t);
}

// A stop in the middle of speech, then silence after a new start: nothing of the first
// run's voice activity may open a line in the silence.
TEST(TranscriberSoundness, SilenceAfterARestartGivesNoLine) {
  const SpokenAudio& speech = conversation();
  const int32_t t = load();
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  const size_t middle = static_cast<size_t>((speech.onsets[0] + 1.0) * 48000);
  for (size_t at = 0; at + kBlock <= middle; at += kBlock) feed_block(t, s, speech.samples, at);
  finish(t, s);

  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  const std::vector<float> silence(2 * 48000, 0.0f);
  for (size_t at = 0; at < silence.size(); at += kBlock) feed_block(t, s, silence, at);
  EXPECT_TRUE(finish(t, s).empty());
  quillvane_free_transcriber(t);
}

// With the threshold at 0 only the maximum length ends a line; the lines then hold the
// stream's audio end to end, each sample once.
TEST(TranscriberSoundness, ForcedCutsDuplicateNoAudio) {
  const int32_t t = load({{"vad_threshold", "0"}, {"vad_max_segment_duration", "1"}});
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  std::vector<float> ramp(56000);  // 3.5 s at 16 kHz, every sample distinct
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<float>(i) / 65536.0f;
  transcript_t* out = nullptr;
  std::map<uint64_t, std::vector<float>> audio;
  for (size_t at = 0; at < ramp.size(); at += 1600) {
    ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, ramp.data() + at, 1600, 16000, 0), 0);
    ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  }
  const std::vector<Line> lines = finish(t, s);
  ASSERT_GE(lines.size(), 3u);
  std::vector<float> joined;
  for (const Line& line : lines) {
    EXPECT_LE(line.audio.size(), 16000u + 512u);
    joined.insert(joined.end(), line.audio.begin(), line.audio.end());
  }
  EXPECT_EQ(joined, ramp);
  quillvane_free_transcriber(t);
}

struct RateCase {
  int32_t rate;
  int32_t expected;
};

void PrintTo(const RateCase& c, std::ostream* out) { *out << c.rate << " Hz"; }

class TranscriberSampleRate : public ::testing::TestWithParam<RateCase> {};

// A rate the engine cannot convert is refused with -3 and one line, and nothing is kept.
TEST_P(TranscriberSampleRate, IsCheckedBeforeAnythingIsAppended) {
  const RateCase& c = GetParam();
  const int32_t t = load({{"vad_threshold", "0"}});
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  const std::vector<float> audio(48000, 0.1f);
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data(), audio.size(), c.rate, 0), c.expected);
  transcript_t* out = nullptr;
  EXPECT_EQ(quillvane_transcribe_without_streaming(t, audio.data(), audio.size(), c.rate, 0, &out), c.expected);
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_EQ(quillvane_transcribe_stream(t, s, QUILLVANE_FLAG_FORCE_UPDATE, &out), 0);
  if (c.expected == QUILLVANE_ERROR_NONE) {
    EXPECT_GE(out->line_count, 1u);
    EXPECT_EQ(log, "");
  } else {
    EXPECT_EQ(out->line_count, 0u);
    // One line for each of the two calls, nothing else.
    const std::string one =
        "Thread [^:\n]+:quillvane-c-api\\.cc:[0-9]+:quillvane_[a-z_]+\\(\\): Invalid argument: "
        "sample_rate " +
        std::to_string(c.rate) + " is outside 1000 to 768000 Hz\n";
    EXPECT_TRUE(std::regex_match(log, std::regex(one + one))) << log;
  }
  quillvane_free_transcriber(t);
}

INSTANTIATE_TEST_SUITE_P(Rates, TranscriberSampleRate,
                         ::testing::Values(RateCase{0, -3}, RateCase{-1, -3}, RateCase{1, -3}, RateCase{999, -3},
                                           RateCase{768001, -3}, RateCase{1000, 0}, RateCase{768000, 0}),
                         [](const ::testing::TestParamInfo<RateCase>& info) {
                           const int32_t rate = info.param.rate;
                           return (rate < 0 ? "Minus" + std::to_string(-rate) : std::to_string(rate)) + "Hz";
                         });

}  // namespace
