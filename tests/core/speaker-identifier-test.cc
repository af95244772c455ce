// Speaker identification counts finished utterances only: a growing line is compared with
// the known speakers but moves no centroid and uses up no index.
#include "core/speaker-identifier.h"

#include <gtest/gtest.h>

#include "tests/core/speech-fixture.h"

namespace quillvane {
namespace {

TEST(SpeakerIdentifier, GrowingLinesDoNotCountAndFinishedOnesCountOnce) {
  const auto speech = testing_speech::synthesise(
      {{"I think we should start with the status of the mobile release since it is the most urgent item on our list "
        "for this week",
        "en", 50, 0.2}},
      16000);
  ASSERT_GT(speech.samples.size(), 100000u);
  SpeakerIdentifier identifier(0.6f);
  const float* audio = speech.samples.data();

  // Three requests on the growing line, then its finish.
  const SpeakerAssignment first = identifier.identify(audio, 80000, false, 7);
  EXPECT_EQ(first.speaker_index, 0u);
  EXPECT_EQ(identifier.identify(audio, 88000, false, 7).speaker_id, first.speaker_id);
  identifier.identify(audio, 96000, false, 7);
  EXPECT_EQ(identifier.speaker_count(), 0u);
  EXPECT_EQ(identifier.clustered_utterance_count(), 0u);

  const SpeakerAssignment finished = identifier.identify(audio, speech.samples.size(), true, 7);
  EXPECT_EQ(finished.speaker_id, first.speaker_id);  // the line keeps the speaker it was shown with
  EXPECT_EQ(finished.speaker_index, 0u);
  EXPECT_EQ(identifier.clustered_utterance_count(), 1u);

  // The next growing line of the same voice matches the known speaker, still without counting.
  const SpeakerAssignment again = identifier.identify(audio, 90000, false, 8);
  EXPECT_EQ(again.speaker_id, finished.speaker_id);
  EXPECT_EQ(identifier.clustered_utterance_count(), 1u);
  identifier.identify(audio, speech.samples.size(), true, 8);
  EXPECT_EQ(identifier.clustered_utterance_count(), 2u);
  EXPECT_EQ(identifier.speaker_count(), 1u);
}

}  // namespace
}  // namespace quillvane
