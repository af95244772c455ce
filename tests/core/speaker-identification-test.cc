// Speaker identification through the C interface with default options (no speech model):
// speaker indexes on generated conversations of espeak-ng voices, indexes shared by the
// streams of a transcriber, and which line versions carry a speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/quillvane-c-api.h"
#include "fixtures/speaker-conversation.h"

namespace {

using namespace quillvane::testing_speaker;

int32_t load_with_speakers() {
  const transcriber_option_t options[] = {{"skip_transcription", ""}};
  return quillvane_load_transcriber_from_files("", QUILLVANE_MODEL_ARCH_MEDIUM_STREAMING, options, 1,
                                               QUILLVANE_HEADER_VERSION);
}

struct ConversationCase {
  size_t voices;
  size_t turns;
  double minimum_accuracy;
};

void PrintTo(const ConversationCase& c, std::ostream* out) { *out << c.voices << " voices, " << c.turns << " turns"; }

class SpeakerIdentificationAccuracy : public ::testing::TestWithParam<ConversationCase> {};

TEST_P(SpeakerIdentificationAccuracy, CompleteLinesCarryTheTrueSpeaker) {
  const ConversationCase& c = GetParam();
  const Conversation conversation = make_conversation(c.voices, c.turns);
  ASSERT_EQ(conversation.error, "");
  for (const Turn& turn : conversation.turns) {
    EXPECT_GE(turn.end - turn.onset, 2.5);
    EXPECT_LE(turn.end - turn.onset, 8.0);
  }
  const int32_t t = load_with_speakers();
  ASSERT_GE(t, 0);
  const Score score = score_conversation(t, conversation);
  quillvane_free_transcriber(t);
  ASSERT_EQ(score.error, "");
  EXPECT_GE(score.lines, c.turns);
  EXPECT_GE(score.accuracy, c.minimum_accuracy)
      << score.lines << " lines, " << score.speakers_found << " speakers found for " << c.voices;
}

INSTANTIATE_TEST_SUITE_P(Conversations, SpeakerIdentificationAccuracy,
                         ::testing::Values(ConversationCase{2, 12, 0.9}, ConversationCase{4, 20, 0.75}),
                         [](const ::testing::TestParamInfo<ConversationCase>& info) {
                           return std::to_string(info.param.voices) + "Voices";
                         });

// Streams `audio` through a freshly started stream: a transcript request after every 0.5 s,
// then a stop. Returns every record of every request; the last request's come last.
std::vector<transcript_line_t> stream_through(int32_t t, int32_t s, const Conversation& audio) {
  std::vector<transcript_line_t> records;
  transcript_t* out = nullptr;
  EXPECT_EQ(quillvane_start_stream(t, s), 0);
  const size_t chunk = static_cast<size_t>(audio.sample_rate / 2);
  for (size_t at = 0; at < audio.samples.size(); at += chunk) {
    const size_t n = std::min(chunk, audio.samples.size() - at);
    EXPECT_EQ(quillvane_transcribe_add_audio_to_stream(t, s, audio.samples.data() + at, n, audio.sample_rate, 0), 0);
    EXPECT_EQ(quillvane_transcribe_stream(t, s, QUILLVANE_FLAG_FORCE_UPDATE, &out), 0);
    records.insert(records.end(), out->lines, out->lines + out->line_count);
  }
  EXPECT_EQ(quillvane_stop_stream(t, s), 0);
  EXPECT_EQ(quillvane_transcribe_stream(t, s, 0, &out), 0);
  records.insert(records.end(), out->lines, out->lines + out->line_count);
  return records;
}

// The final line of one sentence spoken by evaluation voice `voice` on stream `s`.
transcript_line_t speak_on_stream(int32_t t, int32_t s, size_t voice) {
  const Conversation turn = single_turn(voice, turn_texts()[2]);
  EXPECT_EQ(turn.error, "");
  const std::vector<transcript_line_t> records = stream_through(t, s, turn);
  return records.empty() ? transcript_line_t{} : records.back();
}

TEST(SpeakerIdentification, IndexesFollowTheFirstMeetingAcrossStreams) {
  const int32_t t = load_with_speakers();
  ASSERT_GE(t, 0);
  const int32_t first = quillvane_create_stream(t, 0);
  const int32_t second = quillvane_create_stream(t, 0);
  ASSERT_EQ(first, 1);
  ASSERT_EQ(second, 2);

  const transcript_line_t a_on_2 = speak_on_stream(t, second, 0);
  const transcript_line_t b_on_1 = speak_on_stream(t, first, 1);
  const transcript_line_t a_on_1 = speak_on_stream(t, first, 0);
  quillvane_free_transcriber(t);

  ASSERT_TRUE(a_on_2.is_complete && b_on_1.is_complete && a_on_1.is_complete);
  ASSERT_TRUE(a_on_2.has_speaker_id && b_on_1.has_speaker_id && a_on_1.has_speaker_id);
  EXPECT_EQ(a_on_2.speaker_index, 0u);
  EXPECT_EQ(b_on_1.speaker_index, 1u);
  EXPECT_NE(a_on_2.speaker_id, b_on_1.speaker_id);
  EXPECT_EQ(a_on_1.speaker_index, 0u);
  EXPECT_EQ(a_on_1.speaker_id, a_on_2.speaker_id);
}

// An open line gets a speaker once its segment holds 5 s of audio, at every request from
// then on; before that only completion brings one.
TEST(SpeakerIdentification, OpenLinesGetASpeakerFromFiveSeconds) {
  const Conversation turn = single_turn(
      2,
      "I think we should start with the status of the mobile release since it is the most urgent item on our "
      "list for this week and probably the next one as well");
  ASSERT_EQ(turn.error, "");
  const int32_t t = load_with_speakers();
  ASSERT_GE(t, 0);
  const std::vector<transcript_line_t> records = stream_through(t, quillvane_create_stream(t, 0), turn);
  quillvane_free_transcriber(t);

  size_t open_short = 0, open_long = 0;
  for (const transcript_line_t& r : records) {
    if (!r.is_updated || r.is_complete) continue;
    if (r.duration < 4.9f) {
      ++open_short;
      EXPECT_FALSE(r.has_speaker_id) << "open line of " << r.duration << " s";
    } else if (r.duration > 5.1f) {
      ++open_long;
      EXPECT_TRUE(r.has_speaker_id) << "open line of " << r.duration << " s";
    }
  }
  EXPECT_GT(open_short, 0u);
  EXPECT_GT(open_long, 0u);
  ASSERT_FALSE(records.empty());
  EXPECT_TRUE(records.back().is_complete);
  EXPECT_TRUE(records.back().has_speaker_id);
}

}  // namespace
