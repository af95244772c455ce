/*
 * Checks three rules for lists of transcript lines: they are sorted by start time, lines sharing
 * an id are joined, and a microphone line is dropped when system audio overlaps more than three
 * tenths of it. Sorting with merging and echo suppression are tested on their own, then together
 * through normalize. Lists are compared by their ids, which keeps the expected order and the
 * survivors readable in one line.
 */
#include "app/document/line-normalizer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace quillvane::app {
namespace {

// Times in these tests are seconds after a fixed point of a meeting.
constexpr Timestamp kMeeting = 740000000.0;

// start is an offset from kMeeting, so the tests read in small numbers while the code under test
// sees large timestamps. The speaker is left unset; a test that needs one fills it in afterwards.
TranscriptLine makeLine(std::uint64_t id, Source source, double start, double duration, std::string text = "words") {
  return TranscriptLine{id, std::move(text), kMeeting + start, duration, false, 0, source};
}

std::vector<std::uint64_t> ids(const std::vector<TranscriptLine>& lines) {
  std::vector<std::uint64_t> result;
  for (const auto& line : lines) result.push_back(line.id);
  return result;
}

// One microphone line against one system line; dropped says whether the microphone line is
// expected to go.
struct EchoCase {
  const char* name;
  TranscriptLine microphone;
  TranscriptLine system;
  bool dropped;
};

void PrintTo(const EchoCase& c, std::ostream* out) { *out << c.name; }

class LineNormalizerEcho : public ::testing::TestWithParam<EchoCase> {};

TEST_P(LineNormalizerEcho, DropsMicrophoneLinesThatEchoSystemAudio) {
  const auto& param = GetParam();
  const auto kept = LineNormalizer::suppressEcho({param.microphone, param.system});
  // The search goes by id alone, so when both lines share an id the system line would satisfy it
  // as well. The size check below is what notices a dropped line in that case.
  const bool micKept =
      std::any_of(kept.begin(), kept.end(), [&](const TranscriptLine& line) { return line.id == param.microphone.id; });
  EXPECT_EQ(!micKept, param.dropped);
  EXPECT_EQ(kept.size(), param.dropped ? 1u : 2u);  // the system line always stays
}

// The limit is exclusive. HalfOverlapped has 10 to 12 against 11 to 13, so 1 of 2 seconds is
// shared, 0.5, and the line goes; QuarterOverlapped shares 0.5 of 2, 0.25, and it stays. With 10
// to 20 against 17 to 22 the ratio is 3 / 10, exactly the limit, and the line stays, while a start
// of 16.99 gives 0.301 and drops it. A NaN duration cannot exceed any limit, because comparisons
// with NaN are false.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineNormalizerEcho,
    ::testing::Values(EchoCase{"HalfOverlapped", makeLine(1, Source::microphone, 10, 2),
                               makeLine(2, Source::systemAudio, 11, 2), true},
                      EchoCase{"QuarterOverlapped", makeLine(1, Source::microphone, 10, 2),
                               makeLine(2, Source::systemAudio, 11.5, 1.5), false},
                      EchoCase{"ExactlyThreeTenthsStays", makeLine(1, Source::microphone, 10, 10),
                               makeLine(2, Source::systemAudio, 17, 5), false},
                      EchoCase{"JustOverThreeTenths", makeLine(1, Source::microphone, 10, 10),
                               makeLine(2, Source::systemAudio, 16.99, 5), true},
                      EchoCase{"SystemLineCoversMicrophoneLine", makeLine(1, Source::microphone, 10.2, 0.5),
                               makeLine(2, Source::systemAudio, 5, 20), true},
                      EchoCase{"EmptySystemTextNeverDrops", makeLine(1, Source::microphone, 10, 2),
                               makeLine(2, Source::systemAudio, 10, 2, ""), false},
                      EchoCase{"SameIdNeverDrops", makeLine(5, Source::microphone, 10, 2),
                               makeLine(5, Source::systemAudio, 10, 2), false},
                      EchoCase{"ZeroDurationNeverDropped", makeLine(1, Source::microphone, 10.5, 0),
                               makeLine(2, Source::systemAudio, 10, 2), false},
                      EchoCase{"TwoMicrophoneLinesDoNotEcho", makeLine(1, Source::microphone, 10, 2),
                               makeLine(2, Source::microphone, 10, 2), false},
                      EchoCase{"NoOverlap", makeLine(1, Source::microphone, 10, 2),
                               makeLine(2, Source::systemAudio, 12.5, 2), false},
                      // Lines whose times a damaged file made absurd are still compared, without
                      // walking every second they span.
                      EchoCase{"HugeSystemLine", makeLine(1, Source::microphone, 10, 2),
                               makeLine(2, Source::systemAudio, -1e15, 1e30), true},
                      EchoCase{"HugeMicrophoneLine", makeLine(1, Source::microphone, 0, 1e13),
                               makeLine(2, Source::systemAudio, 0, 1e13), true},
                      EchoCase{"NotANumber", makeLine(1, Source::microphone, 10, std::nan("")),
                               makeLine(2, Source::systemAudio, 10, 2), false}),
    [](const auto& info) { return info.param.name; });

// The microphone line is half covered, well over the limit, so only the flag can explain why it
// survives the second call.
TEST(LineNormalizer, EchoSuppressionCanBeSwitchedOff) {
  const std::vector<TranscriptLine> lines = {makeLine(1, Source::microphone, 10, 2),
                                             makeLine(2, Source::systemAudio, 11, 2)};
  EXPECT_EQ(ids(LineNormalizer::normalize(lines, true)), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(ids(LineNormalizer::normalize(lines, false)), (std::vector<std::uint64_t>{1, 2}));
}

TEST(LineNormalizer, EchoRatioIsOverlapOverMicrophoneDuration) {
  EXPECT_DOUBLE_EQ(
      LineNormalizer::echoRatio(makeLine(1, Source::microphone, 10, 2), makeLine(2, Source::systemAudio, 11, 2)), 0.5);
  // The timestamps and the 3 second overlap are exact in a double, and 3.0 / 10.0 rounds to the
  // same value as the literal 0.3. Exact equality matters because this ratio sits right on the
  // limit.
  EXPECT_EQ(LineNormalizer::echoRatio(makeLine(1, Source::microphone, 10, 10), makeLine(2, Source::systemAudio, 17, 5)),
            0.3);
  // The lines are 8 seconds apart, and the result must be zero rather than a negative ratio.
  EXPECT_EQ(LineNormalizer::echoRatio(makeLine(1, Source::microphone, 10, 2), makeLine(2, Source::systemAudio, 20, 2)),
            0.0);
  // A zero duration gives NaN even though the line lies inside the system line, so callers must
  // compare in a way that treats NaN as no echo.
  EXPECT_TRUE(std::isnan(
      LineNormalizer::echoRatio(makeLine(1, Source::microphone, 10, 0), makeLine(2, Source::systemAudio, 9, 2))));
}

TEST(LineNormalizer, MergesDuplicateIdsIntoTheEarlierLine) {
  auto earlier = makeLine(7, Source::systemAudio, 1, 1, "A");
  earlier.hasSpeakerId = true;
  earlier.speakerIndex = 3;
  const auto later = makeLine(7, Source::microphone, 2, 9, "B");
  const auto merged = LineNormalizer::normalize({later, makeLine(8, Source::systemAudio, 1.5, 1), earlier}, true);
  ASSERT_EQ(ids(merged), (std::vector<std::uint64_t>{7, 8}));
  EXPECT_EQ(merged[0].text, "AB");
  // The duration stays that of the earlier line; it is neither summed to 10 nor stretched to the
  // end of the later one.
  EXPECT_EQ(merged[0].duration, 1.0);
  EXPECT_EQ(merged[0].source, Source::systemAudio);
  EXPECT_EQ(merged[0].speakerIndex, 3u);
}

TEST(LineNormalizer, SortsStablyByStartTime) {
  const auto sorted = LineNormalizer::sortAndMerge(
      {makeLine(3, Source::systemAudio, 5, 1), makeLine(1, Source::systemAudio, 2, 1),
       makeLine(4, Source::systemAudio, 5, 1), makeLine(2, Source::systemAudio, 2, 1),
       makeLine(9, Source::systemAudio, std::nan(""), 1), makeLine(0, Source::systemAudio, -kMeeting, 0)});
  EXPECT_EQ(ids(sorted), (std::vector<std::uint64_t>{0, 1, 2, 3, 4, 9}));
}

TEST(LineNormalizer, EchoSuppressionKeepsTheOrderOfWhatStays) {
  // The system line runs from 0.5 to 3.5 and removes two microphone lines, one listed before it
  // and one after: the first shares 1.5 of 2 seconds, the second all 2. The line at 30 has no
  // overlap and stays.
  const auto kept =
      LineNormalizer::suppressEcho({makeLine(1, Source::microphone, 0, 2), makeLine(2, Source::systemAudio, 0.5, 3),
                                    makeLine(3, Source::microphone, 1, 2), makeLine(4, Source::microphone, 30, 2)});
  EXPECT_EQ(ids(kept), (std::vector<std::uint64_t>{2, 4}));
}

}  // namespace
}  // namespace quillvane::app
