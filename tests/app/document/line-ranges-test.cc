/*
 * Checks how line ranges, each an offset, a length and a line id, are taken from an attributed
 * text and applied to it again, which loses the user-edited mark unless the text still carries it
 * for the same line.
 */
#include "app/document/line-ranges.h"

#include <gtest/gtest.h>

#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

using test::lineText;

TEST(LineRanges, ExtractsOneRangePerMetadataRun) {
  AttributedText text = lineText(u"first ", 1);
  text.append(AttributedText(u"[free] "));
  text.append(lineText(u"second", 2));
  text.append(lineText(u"!", 2, /*userEdited=*/true));
  // Bold covers half of the first line, yet that line must still give one range, because a change
  // of style alone does not split ranges.
  text.modifyAttributes(TextRange{0, 3}, [](TextAttributes& a) { a.bold = true; });
  EXPECT_EQ(LineRanges::extract(text), (std::vector<TranscriptLineRange>{{{0, 6}, 1}, {{13, 6}, 2}, {{19, 1}, 2}}));
}

TEST(LineRanges, ApplyingRestoresMetadataAsUnedited) {
  AttributedText plain(u"first second!");
  plain.setAttributes(test::bold(), TextRange{0, 5});
  const AttributedText restored = LineRanges::apply(plain, {{{0, 6}, 1}, {{6, 6}, 2}, {{12, 1}, 2}});
  EXPECT_EQ(LineRanges::extract(restored), (std::vector<TranscriptLineRange>{{{0, 6}, 1}, {{6, 7}, 2}}));
  EXPECT_TRUE(restored.attributesAt(0).bold);
  EXPECT_FALSE(restored.attributesAt(12).lineMetadata->userEdited);
}

TEST(LineRanges, ApplyingKeepsTheUserEditedMarkOfTheSameLine) {
  AttributedText text = lineText(u"said", 4);
  text.append(lineText(u" typed", 4, /*userEdited=*/true));
  text.append(lineText(u" other", 8, /*userEdited=*/true));
  const AttributedText restored = LineRanges::apply(text, {{{0, 10}, 4}, {{10, 6}, 5}});
  EXPECT_EQ(restored.attributesAt(0).lineMetadata, (TranscriptLineMetadata{4, false}));
  EXPECT_EQ(restored.attributesAt(5).lineMetadata, (TranscriptLineMetadata{4, true}));
  // Text that the ranges give to another line comes back unedited.
  EXPECT_EQ(restored.attributesAt(11).lineMetadata, (TranscriptLineMetadata{5, false}));
}

// In a text of five characters, {3, 100} is cut to {3, 2}, {9, 2} starts past the end and {1, 0}
// is empty. A negative start drops the range whole: {-1, 2} is not trimmed to {0, 1}.
TEST(LineRanges, RangesOutsideTheTextAreCutOrSkipped) {
  const AttributedText restored =
      LineRanges::apply(AttributedText(u"short"), {{{3, 100}, 7}, {{9, 2}, 8}, {{-1, 2}, 9}, {{1, 0}, 10}});
  EXPECT_EQ(LineRanges::extract(restored), (std::vector<TranscriptLineRange>{{{3, 2}, 7}}));
}

}  // namespace
}  // namespace quillvane::app
