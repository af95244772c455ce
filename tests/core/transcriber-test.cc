// Streams and transcripts through the C interface, on real synthesised speech, with the
// voice-activity model and no speech model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "quillvane-c-api.h"
#include "tests/core/speech-fixture.h"

namespace {

using quillvane::testing_speech::SpokenAudio;

// load() passes the number of entries as a literal 2, so the two must change together.
const transcriber_option_t kNoModels[] = {{"skip_transcription", ""}, {"identify_speakers", "false"}};

// The caller owns the returned handle and releases it with quillvane_free_transcriber.
int32_t load() {
  return quillvane_load_transcriber_from_files("", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, kNoModels, 2,
                                               QUILLVANE_HEADER_VERSION);
}

// Synthesised on the first call and shared by the tests after that, so it is handed out as const.
const SpokenAudio& sentences_48k() {
  static const SpokenAudio audio =
      quillvane::testing_speech::synthesise(quillvane::testing_speech::three_sentences(), 48000);
  return audio;
}

// The copy in last is shallow: it holds the audio pointer of the record, not the samples.
struct LineHistory {
  int new_count = 0;
  bool text_changed = false;
  transcript_line_t last{};
};

// Remembers, per line id, what the calls reported.
void record(const transcript_t* t, std::map<uint64_t, LineHistory>& lines) {
  for (uint64_t i = 0; i < t->line_count; ++i) {
    const transcript_line_t& l = t->lines[i];
    // The first sight of an id creates an entry with zero counts, so the size of the map is the
    // number of distinct ids ever reported.
    LineHistory& h = lines[l.id];
    h.new_count += l.is_new;
    h.text_changed |= l.has_text_changed != 0;
    // Without a speech model there is no text, and with identification off there is no speaker.
    EXPECT_EQ(l.text, nullptr);
    EXPECT_FALSE(l.has_speaker_id);
    // A line carries exactly its own audio: duration x 16 kHz samples.
    ASSERT_NE(l.audio_data, nullptr);
    // Rounding absorbs the float error in the duration: 0.384 s stands for 6,144 samples even if
    // the product falls slightly below that.
    EXPECT_EQ(l.audio_data_count, static_cast<uint64_t>(std::lround(l.duration * 16000)));
    h.last = l;
  }
}

TEST(Transcriber, StreamsOneCompleteLinePerSentence) {
  const SpokenAudio& audio = sentences_48k();
  ASSERT_FALSE(audio.samples.empty());
  const int32_t t = load();
  ASSERT_GE(t, 0);
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);

  std::map<uint64_t, LineHistory> lines;
  transcript_t* out = nullptr;
  for (size_t at = 0; at < audio.samples.size(); at += 4800) {
    const size_t n = std::min<size_t>(4800, audio.samples.size() - at);
    ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.samples.data() + at, n, 48000, 0), 0);
    ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
    // A failed ASSERT inside record() leaves only that function; the test fails but this loop goes
    // on.
    record(out, lines);
  }
  ASSERT_EQ(quillvane_stop_stream(t, s), 0);
  ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  record(out, lines);

  ASSERT_EQ(out->line_count, audio.onsets.size());
  // Together with the line count this shows that no line was reported under one id and later
  // dropped or renumbered.
  ASSERT_EQ(lines.size(), audio.onsets.size());
  for (uint64_t i = 0; i < out->line_count; ++i) {
    const transcript_line_t& line = out->lines[i];
    const LineHistory& history = lines[line.id];
    SCOPED_TRACE("line " + std::to_string(i));
    EXPECT_TRUE(line.is_complete);
    EXPECT_EQ(history.new_count, 1);
    EXPECT_FALSE(history.text_changed);
    // A line may open up to 0.9 s before the measured onset but at most 0.35 s after it, and must
    // end after the sentence does, so that no speech is cut off.
    EXPECT_GE(line.start_time, audio.onsets[i] - 0.9);
    EXPECT_LE(line.start_time, audio.onsets[i] + 0.35);
    EXPECT_GT(line.start_time + line.duration, audio.ends[i]);
    EXPECT_EQ(line.audio_data_count, static_cast<uint64_t>(std::lround(line.duration * 16000)));
    if (i > 0) {
      EXPECT_EQ(line.id, out->lines[i - 1].id + 1);
    }
  }
  quillvane_free_stream(t, s);
  quillvane_free_transcriber(t);
}

// A caller that asks after every hop of audio gets each line complete in the first answer
// after the segmenter closed it, while a growing line is handed out again only once per
// transcription interval (0.5 s) of audio, as for a caller that asks every interval.
TEST(Transcriber, FrequentRequestsGetAFinishedLineAtOnceAndAGrowingLineEachInterval) {
  const SpokenAudio& audio = sentences_48k();
  ASSERT_FALSE(audio.samples.empty());
  const int32_t t = load();
  ASSERT_GE(t, 0);
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);

  // 1,536 samples at 48 kHz become 512 at 16 kHz, or 32 ms, so each request sees one more hop than
  // the one before it.
  constexpr size_t kBlock = 1536;                    // one 512-sample hop at 16 kHz
  std::map<uint64_t, double> completed_at;           // audio fed when the line came complete
  std::map<uint64_t, std::vector<double>> grown_at;  // audio fed at each update of the open line
  std::map<uint64_t, double> line_end;
  transcript_t* out = nullptr;
  // A short last block is left out so that each block is a whole hop. The stream is never stopped
  // here, so the segmenter alone must close each line, the last one included.
  for (size_t at = 0; at + kBlock <= audio.samples.size(); at += kBlock) {
    ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.samples.data() + at, kBlock, 48000, 0), 0);
    ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
    const double fed = static_cast<double>(at + kBlock) / 48000.0;
    for (uint64_t i = 0; i < out->line_count; ++i) {
      const transcript_line_t& line = out->lines[i];
      // Every answer repeats the earlier lines, and without this check they would count as fresh
      // reports.
      if (!line.is_updated) continue;
      if (line.is_complete) {
        // emplace keeps the time of the first complete report, so a repeated one could not hide a
        // late arrival or replace its time.
        completed_at.emplace(line.id, fed);
        line_end[line.id] = line.start_time + line.duration;
      } else {
        grown_at[line.id].push_back(fed);
      }
    }
  }
  ASSERT_EQ(completed_at.size(), audio.onsets.size());
  for (const auto& [id, when] : completed_at) {
    SCOPED_TRACE("line " + std::to_string(id));
    // Closed by the hop that ended in the last block fed.
    EXPECT_LE(when - line_end[id], 1e-3);
    EXPECT_GE(when - line_end[id], -1e-3);
    // A line that was never reported while open gets an empty list here and fails the size check
    // below.
    const std::vector<double>& grown = grown_at[id];
    EXPECT_GE(grown.size(), 2u);  // a sentence lasts more than a second
    // Requests fall on multiples of 32 ms, so the shortest gap that satisfies the interval is 16
    // hops, or 0.512 s; 15 hops would be 0.48 s. The small margin is for floating-point error.
    for (size_t k = 1; k < grown.size(); ++k) EXPECT_GE(grown[k] - grown[k - 1], 0.5 - 1e-6) << k;
  }
  quillvane_free_stream(t, s);
  quillvane_free_transcriber(t);
}

TEST(Transcriber, WithoutStreamingFindsTheSameLinesWithNewIdsEachCall) {
  const SpokenAudio& audio = sentences_48k();
  const int32_t t = load();
  transcript_t* out = nullptr;
  ASSERT_EQ(quillvane_transcribe_without_streaming(t, audio.samples.data(), audio.samples.size(), 48000, 0, &out), 0);
  ASSERT_EQ(out->line_count, audio.onsets.size());
  std::vector<uint64_t> first_ids;
  for (uint64_t i = 0; i < out->line_count; ++i) {
    EXPECT_TRUE(out->lines[i].is_complete);
    EXPECT_TRUE(out->lines[i].is_new);
    // The ids are copied because the next call points out at a new result.
    first_ids.push_back(out->lines[i].id);
  }
  // The same audio must give the same number of lines, but not one id from the first call may come
  // back.
  ASSERT_EQ(quillvane_transcribe_without_streaming(t, audio.samples.data(), audio.samples.size(), 48000, 0, &out), 0);
  ASSERT_EQ(out->line_count, audio.onsets.size());
  for (uint64_t i = 0; i < out->line_count; ++i) {
    EXPECT_EQ(std::count(first_ids.begin(), first_ids.end(), out->lines[i].id), 0);
  }
  // A null pointer is accepted when the count is zero, and the result is an empty transcript
  // rather than an error.
  ASSERT_EQ(quillvane_transcribe_without_streaming(t, nullptr, 0, 16000, 0, &out), 0);
  EXPECT_EQ(out->line_count, 0u);
  EXPECT_EQ(out->lines, nullptr);
  quillvane_free_transcriber(t);
}

TEST(Transcriber, StreamIdsCountFromOneAndAreNeverReused) {
  const int32_t a = load();
  const int32_t b = load();
  EXPECT_EQ(quillvane_create_stream(a, 0), 1);
  EXPECT_EQ(quillvane_create_stream(a, 0), 2);
  // Freeing stream 1 does not release its id: the next stream gets 3. The second transcriber
  // counts separately and starts at 1 again.
  EXPECT_EQ(quillvane_free_stream(a, 1), 0);
  EXPECT_EQ(quillvane_create_stream(a, 0), 3);
  EXPECT_EQ(quillvane_create_stream(b, 0), 1);
  EXPECT_EQ(quillvane_free_stream(a, 99), 0);  // unknown ids are ignored
  quillvane_free_transcriber(a);
  quillvane_free_transcriber(b);
}

TEST(Transcriber, AudioIsRefusedBeforeStartAndAfterStop) {
  const int32_t t = load();
  const int32_t s = quillvane_create_stream(t, 0);
  const std::vector<float> audio(1600, 0.0f);
  const std::regex expected(
      "Thread [^:]+:quillvane-c-api\\.cc:[0-9]+:quillvane_transcribe_add_audio_to_stream\\(\\): Failed to add audio to "
      "stream: Adding new audio for stream with ID 1 but VAD is not active\\. Did you call start_stream\\(\\)\\?\n\n");
  // The first pass tries a stream that was never started, the second the same stream after a start
  // and a stop. Both must be refused with the same message.
  for (const bool started : {false, true}) {
    if (started) {
      ASSERT_EQ(quillvane_start_stream(t, s), 0);
      // Accepted while the stream is active, which shows that the refusals depend on its state and
      // not on this audio.
      ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data(), audio.size(), 16000, 0), 0);
      ASSERT_EQ(quillvane_stop_stream(t, s), 0);
    }
    // Capture begins just before the refused call, so the log holds that call's message and the
    // regex can match it in full.
    testing::internal::CaptureStderr();
    EXPECT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data(), audio.size(), 16000, 0), -1);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
  }
  // A stream never given audio transcribes to nothing.
  const int32_t fresh = quillvane_create_stream(t, 0);
  transcript_t* out = nullptr;
  // This stream was not started either, so asking for a transcript, unlike adding audio, needs no
  // active stream.
  ASSERT_EQ(quillvane_transcribe_stream(t, fresh, 0, &out), 0);
  EXPECT_EQ(out->line_count, 0u);
  quillvane_free_transcriber(t);
}

TEST(Transcriber, ShortAudioWaitsForTheIntervalUnlessForced) {
  // Every hop counts as speech, so any processed audio opens a line at once.
  const transcriber_option_t options[] = {
      {"skip_transcription", ""}, {"identify_speakers", "false"}, {"vad_threshold", "0"}};
  const int32_t t = quillvane_load_transcriber_from_files("", 5, options, 3, 20000);
  const int32_t s = quillvane_create_stream(t, 0);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  const std::vector<float> audio(19200, 0.1f);  // 0.4 s at 48 kHz
  ASSERT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.data(), audio.size(), 48000, 0), 0);
  transcript_t* out = nullptr;
  ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  // 0.4 s is less than the 0.5 s interval, so the audio is still waiting and no line has opened.
  EXPECT_EQ(out->line_count, 0u);
  ASSERT_EQ(quillvane_transcribe_stream(t, s, QUILLVANE_FLAG_FORCE_UPDATE, &out), 0);
  ASSERT_EQ(out->line_count, 1u);
  EXPECT_TRUE(out->lines[0].is_new);
  EXPECT_FALSE(out->lines[0].is_complete);
  // 19,200 samples become 6,400 at 16 kHz, which is 12.5 hops. The 12 whole hops are 6,144
  // samples, or 0.384 s, and the half hop of 256 samples is not yet part of the line.
  EXPECT_NEAR(out->lines[0].duration, 0.384, 1e-4);  // 12 whole hops of 512 samples

  // Nothing new: the same line with its change flags cleared.
  ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  // The line stays in the answer although nothing changed, so callers must tell news by the flags
  // and not by a line being present.
  ASSERT_EQ(out->line_count, 1u);
  EXPECT_FALSE(out->lines[0].is_new || out->lines[0].is_updated || out->lines[0].has_text_changed);

  // A stop completes the open line; a new start clears the lines.
  ASSERT_EQ(quillvane_stop_stream(t, s), 0);
  // The stop itself returns no transcript; the completed line is picked up by this request, which
  // needs no force flag although little audio has been added.
  ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  ASSERT_EQ(out->line_count, 1u);
  EXPECT_TRUE(out->lines[0].is_complete && out->lines[0].is_updated);
  ASSERT_EQ(quillvane_start_stream(t, s), 0);
  // The lines must be fetched before the stream is started again, because after that they are
  // gone.
  ASSERT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  EXPECT_EQ(out->line_count, 0u);
  quillvane_free_transcriber(t);
}

TEST(Transcriber, UnknownStreamErrorListsEveryStream) {
  const int32_t t = load();
  quillvane_create_stream(t, 0);
  quillvane_create_stream(t, 0);
  transcript_t* out = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(quillvane_transcribe_stream(t, 7, 0, &out), -1);
  const std::string log = testing::internal::GetCapturedStderr();
  // The search skips the thread and source position at the front of the message but ties its end,
  // so a third stream in the list would fail the match.
  EXPECT_TRUE(std::regex_search(log, std::regex("Failed to transcribe stream: Stream with ID 7 not found in 2 streams: "
                                                "ID: 1\nID: 2\n\n\n$")))
      << log;
  quillvane_free_transcriber(t);
}

TEST(Transcriber, ReturnAudioDataOffLeavesRecordsWithoutAudio) {
  const transcriber_option_t options[] = {
      {"skip_transcription", ""}, {"identify_speakers", "false"}, {"return_audio_data", "false"}};
  const int32_t t = quillvane_load_transcriber_from_files("", 5, options, 3, 20000);
  const SpokenAudio& audio = sentences_48k();
  transcript_t* out = nullptr;
  ASSERT_EQ(quillvane_transcribe_without_streaming(t, audio.samples.data(), audio.samples.size(), 48000, 0, &out), 0);
  // Without this check an empty transcript would pass, since the loop below would have nothing to
  // test.
  ASSERT_GT(out->line_count, 0u);
  for (uint64_t i = 0; i < out->line_count; ++i) {
    EXPECT_EQ(out->lines[i].audio_data, nullptr);
    EXPECT_EQ(out->lines[i].audio_data_count, 0u);
  }
  quillvane_free_transcriber(t);
}

}  // namespace
