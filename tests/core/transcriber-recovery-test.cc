// A segment whose transcription fails must not break later requests on the stream.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "core/transcriber.h"
#include "tests/core/speech-fixture.h"

namespace quillvane {
namespace {

// With no speech model and no speaker identification, lines come from voice activity alone, and
// failures can be injected through the segment hook.
TranscriberOptions options_without_models() {
  TranscriberOptions options;
  options.model_source = kModelSourceNone;
  options.identify_speakers = false;
  return options;
}

TEST(TranscriberRecovery, FailedSegmentDoesNotBreakLaterRequests) {
  const auto audio = testing_speech::synthesise(testing_speech::three_sentences(), 16000);
  ASSERT_EQ(audio.onsets.size(), 3u);
  Transcriber transcriber(options_without_models());
  const int32_t id = transcriber.create_stream();
  transcriber.start_stream(id);

  // The first transcription of the second sentence fails once.
  int failures_left = 1;
  transcriber.set_segment_hook_for_testing([&](const VoiceActivitySegment& segment) {
    // Segments of the third sentence also pass this time test, so it is the counter that limits
    // the failure to one call.
    if (segment.start_time > audio.ends[0] && failures_left > 0) {
      --failures_left;
      throw std::runtime_error("transcription failed");
    }
  });

  transcript_t* out = nullptr;
  int failed_requests = 0;
  for (size_t at = 0; at < audio.samples.size(); at += 1600) {
    const size_t n = std::min<size_t>(1600, audio.samples.size() - at);
    transcriber.add_audio_to_stream(id, audio.samples.data() + at, n, 16000);
    // The exception reaches the caller, and the loop goes on feeding the same stream without
    // restarting it.
    try {
      transcriber.transcribe_stream(id, 0, &out);
    } catch (const std::runtime_error&) {
      ++failed_requests;
    }
  }
  transcriber.stop_stream(id);
  // This request is outside the try block, so a failure that lingered past the stop would end the
  // test.
  transcriber.transcribe_stream(id, 0, &out);

  EXPECT_EQ(failed_requests, 1);
  ASSERT_EQ(out->line_count, 3u);  // the failed segment was transcribed again as it grew
  for (uint64_t i = 0; i < out->line_count; ++i) {
    EXPECT_TRUE(out->lines[i].is_complete);
    EXPECT_NEAR(out->lines[i].start_time, audio.onsets[i], 0.9);
    if (i > 0) {
      // Consecutive ids show that the failed attempt and its retry used up one id, not two.
      EXPECT_EQ(out->lines[i].id, out->lines[i - 1].id + 1);
    }
  }
}

TEST(TranscriberRecovery, CompletedSegmentThatFailedIsLeftOutAndLaterLinesKeepTheirPlace) {
  const auto audio = testing_speech::synthesise(testing_speech::three_sentences(), 16000);
  ASSERT_EQ(audio.onsets.size(), 3u);
  Transcriber transcriber(options_without_models());
  // The second sentence fails at every attempt, so its line can never be stored.
  transcriber.set_segment_hook_for_testing([&](const VoiceActivitySegment& segment) {
    // The window closes 1 s before the third onset because a segment may start up to 0.9 s ahead
    // of its sentence. With an onset at 8.0 s, a segment starting at 7.1 s lies beyond the 7.0 s
    // limit and is transcribed normally.
    if (segment.start_time > audio.ends[0] && segment.start_time < audio.onsets[2] - 1.0) {
      throw std::runtime_error("transcription failed");
    }
  });
  const int32_t id = transcriber.create_stream();
  transcriber.start_stream(id);
  transcript_t* out = nullptr;
  for (size_t at = 0; at < audio.samples.size(); at += 1600) {
    transcriber.add_audio_to_stream(id, audio.samples.data() + at, std::min<size_t>(1600, audio.samples.size() - at),
                                    16000);
    try {
      transcriber.transcribe_stream(id, 0, &out);
    } catch (const std::runtime_error&) {
    }
  }
  transcriber.stop_stream(id);
  // The hook is still installed and would throw again for the second sentence, so a quiet return
  // means that its closed segment is not retried.
  ASSERT_NO_THROW(transcriber.transcribe_stream(id, 0, &out));
  // The gap is closed up in the array, so index 1 now holds the third sentence and is compared
  // with onsets[2].
  ASSERT_EQ(out->line_count, 2u);
  EXPECT_NEAR(out->lines[0].start_time, audio.onsets[0], 0.9);
  EXPECT_NEAR(out->lines[1].start_time, audio.onsets[2], 0.9);
  // The third sentence keeps the id after the one reserved for the second.
  EXPECT_EQ(out->lines[1].id, out->lines[0].id + 2);
  // Even a forced update must not bring the failed segment back to the hook.
  EXPECT_NO_THROW(transcriber.transcribe_stream(id, QUILLVANE_FLAG_FORCE_UPDATE, &out));
}

}  // namespace
}  // namespace quillvane
