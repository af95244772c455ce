/*
 * Checks SRT captions in three layers: the text of a single time, the cues made from a list of
 * lines, and the file a document exports. Line times are absolute seconds, and captions count from
 * a base time that is subtracted from them. For an export, that base is the start of the
 * document's first recording block, so a document without blocks cannot be exported.
 */
#include "app/document/caption-exporter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ostream>

#include "app/document/document-error.h"
#include "app/document/transcript-document.h"
#include "tests/app/document/document-test-support.h"
#include "tests/case-name.h"

namespace quillvane::app {
namespace {

// At this size a double resolves about 0.0000001 s, so adding and subtracting the base can shift a
// time slightly, though far less than a millisecond.
constexpr Timestamp kBase = 780000000.0;

struct TimeCase {
  const char* name;
  double seconds;
  const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.name; }

class CaptionTime : public ::testing::TestWithParam<TimeCase> {};

// Times are rounded to the nearest millisecond, like the tool's JSON times; a time that
// arrives a hair under its millisecond (1.6 s after a base time of 7.8e8) keeps it.
TEST_P(CaptionTime, FieldsAreRoundedToTheMillisecond) {
  EXPECT_EQ(CaptionExporter::formatTime(GetParam().seconds), GetParam().text);
}

// Rounding must come before the split into fields: 59.9999 s is 60000 ms and carries into the
// minute, where rounding the seconds alone would give 60. Negative and NaN times become zero, and
// hours may take more than two digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, CaptionTime,
    ::testing::Values(TimeCase{"HoursMinutesSeconds", 3725.25, "01:02:05,250"}, TimeCase{"Zero", 0.0, "00:00:00,000"},
                      TimeCase{"Half", 1.5, "00:00:01,500"}, TimeCase{"OnePointSix", 1.6, "00:00:01,600"},
                      TimeCase{"OnePointSixAfterABaseTime", (kBase + 1.6) - kBase, "00:00:01,600"},
                      TimeCase{"FloatJustUnder", static_cast<double>(2.3f), "00:00:02,300"},
                      TimeCase{"OneMillisecond", 1.001, "00:00:01,001"},
                      TimeCase{"HalfAMillisecondRoundsUp", 0.0005, "00:00:00,001"},
                      TimeCase{"UnderHalfAMillisecond", 0.0004, "00:00:00,000"},
                      TimeCase{"CarriesIntoTheMinute", 59.9999, "00:01:00,000"},
                      TimeCase{"CarriesIntoTheHour", 3599.9996, "01:00:00,000"},
                      TimeCase{"AnHour", 3600.0, "01:00:00,000"}, TimeCase{"HundredHours", 360000.125, "100:00:00,125"},
                      TimeCase{"Negative", -1.5, "00:00:00,000"}, TimeCase{"NotANumber", std::nan(""), "00:00:00,000"}),
    quillvane::test::NameOfCase{});

// The start is given relative to kBase and stored as an absolute time.
TranscriptLine makeLine(std::uint64_t id, double start, double duration, std::string text) {
  return TranscriptLine{id, std::move(text), kBase + start, duration, false, 0, Source::systemAudio};
}

TEST(CaptionExporter, NumbersCuesAndSkipsTheLeadingAndEmptyLines) {
  const std::vector<TranscriptLine> lines = {
      TranscriptLine::leadingLine(),
      makeLine(5, -2.5, 4.0, "Early start.\n"),
      makeLine(6, 3725.25, 1.0, ""),
      makeLine(7, 3725.25, 2.0, "Later.\n"),
  };
  // The first line runs from -2.5 to 1.5 s, and its start is held at zero while its end stays.
  // Skipped lines use up no number, so "Later." is cue 2.
  EXPECT_EQ(CaptionExporter::makeCaptions(lines, kBase),
            "1\n00:00:00,000 --> 00:00:01,500\nEarly start.\n\n"
            "2\n01:02:05,250 --> 01:02:07,250\nLater.\n\n");
}

TEST(CaptionExporter, ExportsFromTheFirstBlocksStart) {
  test::TemporaryDirectory dir;
  TranscriptDocument document;
  document.addLine(makeLine(1, 1.0, 1.0, "One.\n"));
  const auto destination = dir.path() / "captions.srt";
  // The document already has a line, so it is the lack of a recording block that makes this throw,
  // and no file may be left behind.
  EXPECT_THROW(document.exportCaptions(destination), DocumentError);  // nothing recorded
  EXPECT_FALSE(std::filesystem::exists(destination));

  document.appendRecordingBlock(kBase + 0.5);
  // A later block must not move the origin: the line at 1.0 s still exports as 0.5 s, measured
  // from the first block.
  document.appendRecordingBlock(kBase + 100.0);
  document.exportCaptions(destination);
  EXPECT_EQ(test::readFile(destination), "1\n00:00:00,500 --> 00:00:01,500\nOne.\n\n");
}

}  // namespace
}  // namespace quillvane::app
