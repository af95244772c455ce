#include "app/document/caption-exporter.h"

#include <gtest/gtest.h>

#include "app/document/document-error.h"
#include "app/document/transcript-document.h"
#include "tests/app/document/document-test-support.h"
#include "tests/case-name.h"

namespace quillvane::app {
namespace {

constexpr Timestamp kBase = 780000000.0;

struct TimeCase {
  double seconds;
  const char* text;
};

void PrintTo(const TimeCase& c, std::ostream* out) { *out << c.seconds << " s"; }

class CaptionTime : public ::testing::TestWithParam<TimeCase> {};

TEST_P(CaptionTime, FieldsAreTruncated) {
  EXPECT_EQ(CaptionExporter::formatTime(GetParam().seconds), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Cases, CaptionTime,
                         ::testing::Values(TimeCase{3725.25, "01:02:05,250"}, TimeCase{0.0005, "00:00:00,000"},
                                           TimeCase{0.0, "00:00:00,000"}, TimeCase{1.5, "00:00:01,500"},
                                           TimeCase{59.9999, "00:00:59,999"}, TimeCase{3600.0, "01:00:00,000"},
                                           TimeCase{360000.125, "100:00:00,125"}),
                         [](const auto& info) { return quillvane::test::numberName(info.param.seconds); });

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
  EXPECT_EQ(CaptionExporter::makeCaptions(lines, kBase),
            "1\n00:00:00,000 --> 00:00:01,500\nEarly start.\n\n"
            "2\n01:02:05,250 --> 01:02:07,250\nLater.\n\n");
}

TEST(CaptionExporter, ExportsFromTheFirstBlocksStart) {
  test::TemporaryDirectory dir;
  TranscriptDocument document;
  document.addLine(makeLine(1, 1.0, 1.0, "One.\n"));
  const auto destination = dir.path() / "captions.srt";
  EXPECT_THROW(document.exportCaptions(destination), DocumentError);  // nothing recorded
  EXPECT_FALSE(std::filesystem::exists(destination));

  document.appendRecordingBlock(kBase + 0.5);
  document.appendRecordingBlock(kBase + 100.0);
  document.exportCaptions(destination);
  EXPECT_EQ(test::readFile(destination), "1\n00:00:00,500 --> 00:00:01,500\nOne.\n\n");
}

}  // namespace
}  // namespace quillvane::app
