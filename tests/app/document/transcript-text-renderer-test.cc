/*
 * Checks how transcript lines become styled text with speaker headings. A renderer remembers what
 * it has rendered, and headings depend on that, so the order of calls matters and each case starts
 * with a new renderer. renderPendingLines joins renderer, document and text storage: it puts the
 * lines marked as pending into the storage, gives the resulting text to the document and clears
 * the marks.
 */
#include "app/document/transcript-text-renderer.h"

#include <gtest/gtest.h>

#include "app/document/transcript-document.h"
#include "app/document/unicode-text.h"

namespace quillvane::app {
namespace {

// Speaker indexes count from 0 but headings from 1, so index 0 is shown as "Speaker 1". A line
// without a speaker also has index 0, and only hasSpeakerId tells the two apart.
TranscriptLine speakerLine(std::uint64_t id, std::string text, std::optional<std::uint32_t> speaker, double start) {
  TranscriptLine line;
  line.id = id;
  line.text = std::move(text);
  line.startTime = start;
  line.duration = 1.0;
  line.hasSpeakerId = speaker.has_value();
  line.speakerIndex = speaker.value_or(0);
  return line;
}

struct HeadingCase {
  const char* name;
  bool showSpeakerIds;
  std::vector<TranscriptLine> lines;  // rendered in this order
  std::vector<std::string> expected;  // text of each rendered piece
};

void PrintTo(const HeadingCase& c, std::ostream* out) { *out << c.name; }

class HeadingTest : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(HeadingTest, HeadingsFollowSpeakerChanges) {
  const HeadingCase& c = GetParam();
  TranscriptTextRenderer::Style style;
  style.showSpeakerIds = c.showSpeakerIds;
  TranscriptTextRenderer renderer(style);
  std::vector<std::string> rendered;
  for (const TranscriptLine& line : c.lines) rendered.push_back(renderer.renderLine(line).toUtf8());
  EXPECT_EQ(rendered, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HeadingTest,
    ::testing::Values(
        HeadingCase{"ChangeOfSpeaker",
                    true,
                    {speakerLine(1, "A\n", 0, 1), speakerLine(2, "B\n", 0, 2), speakerLine(3, "C\n", 1, 3)},
                    {"\nSpeaker 1:\nA\n", "B\n", "\nSpeaker 2:\nC\n"}},
        // Rendered again: A keeps its heading, B stays without one.
        HeadingCase{"RenderedAgain",
                    true,
                    {speakerLine(1, "A\n", 0, 1), speakerLine(2, "B\n", 0, 2), speakerLine(2, "B2\n", 0, 2),
                     speakerLine(1, "A2\n", 0, 1)},
                    {"\nSpeaker 1:\nA\n", "B\n", "B2\n", "\nSpeaker 1:\nA2\n"}},
        HeadingCase{"LineWithoutSpeakerKeepsState",
                    true,
                    {speakerLine(1, "A\n", 0, 1), speakerLine(2, "x\n", std::nullopt, 2), speakerLine(3, "B\n", 0, 3)},
                    {"\nSpeaker 1:\nA\n", "x\n", "B\n"}},
        HeadingCase{"HeadingsOff", false, {speakerLine(1, "A\n", 0, 1), speakerLine(2, "B\n", 1, 2)}, {"A\n", "B\n"}},
        HeadingCase{"LeadingLineHasNoSpeaker", true, {TranscriptLine::leadingLine()}, {"\n"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TranscriptTextRendererTest, RunsCarryMetadataFontAndColour) {
  TranscriptTextRenderer::Style style;
  style.fontFamily = "Serif";
  style.fontSize = 16;
  style.fontColor = RgbaColor{10, 20, 30, 255};
  TranscriptTextRenderer renderer(style);
  const AttributedText text = renderer.renderLine(speakerLine(7, "hello\n", 2, 1));
  // Heading and text form a single run with the same metadata, so the heading counts as part of
  // the line.
  ASSERT_EQ(text.storedRuns().size(), 1u);
  const TextAttributes& attributes = text.storedRuns()[0].attributes;
  EXPECT_EQ(attributes.fontFamily, "Serif");
  EXPECT_EQ(attributes.fontSize, 16.0);
  EXPECT_EQ(attributes.foregroundColor, (RgbaColor{10, 20, 30, 255}));
  EXPECT_EQ(attributes.lineMetadata, (TranscriptLineMetadata{7, false}));
  EXPECT_EQ(text.toUtf8(), "\nSpeaker 3:\nhello\n");

  // The system font is the editor's default, so no family is named.
  EXPECT_FALSE(TranscriptTextRenderer().renderLine(speakerLine(1, "a", 0, 1)).storedRuns()[0].attributes.fontFamily);
}

TEST(TranscriptTextRendererTest, PendingLinesAppendThenReplaceOnlyTheFirstRun) {
  TranscriptDocument document;
  TranscriptTextRenderer renderer;
  AttributedText storage;
  document.addLine(speakerLine(5, "one", 0, 100));
  document.addLine(speakerLine(6, "two\n", 0, 200));
  EXPECT_TRUE(renderer.renderPendingLines(document, storage));
  EXPECT_EQ(storage.toUtf8(),
            "\n\nSpeaker 1:\none"
            "two\n");
  EXPECT_EQ(document.attributedText(), storage);
  for (const auto& [id, pending] : document.lineIdsNeedingRendering()) EXPECT_FALSE(pending) << id;
  EXPECT_FALSE(renderer.renderPendingLines(document, storage));

  // A user edit splits line 5's text into two runs; the update replaces only the first.
  TextAttributes edited = storage.attributesAt(1);
  // The differing userEdited flag keeps "!" apart from the rendered run before it.
  edited.lineMetadata = TranscriptLineMetadata{5, true};
  // Four characters from the end is just before "two\n", so "!" lands after "one", and "more" then
  // lands after "!".
  storage.replaceCharacters(TextRange{storage.length() - 4, 0}, AttributedText(u"!", edited));
  TextAttributes tail = storage.attributesAt(1);
  storage.replaceCharacters(TextRange{storage.length() - 4, 0}, AttributedText(u"more", tail));
  // Only the run with the heading and "one" is rendered anew. The inserted "!more" stays behind
  // it, after the newline that the new text brings.
  document.updateLine(5, "one, done\n", true, 0, 1.0);
  renderer.renderPendingLines(document, storage);
  EXPECT_EQ(storage.toUtf8(),
            "\n\nSpeaker 1:\none, done\n!more"
            "two\n");
}

TEST(TranscriptTextRendererTest, MissingLineRangeIsEmptyAtTheEnd) {
  const AttributedText text = AttributedText::fromUtf8("abc");
  // The text is 3 long, so the result is an empty range at 3, and replacing that range appends.
  EXPECT_EQ(TranscriptTextRenderer::firstRunOfLine(text, 9), (TextRange{3, 0}));
}

}  // namespace
}  // namespace quillvane::app
