/*
 * Checks how attributed text keeps its runs in step with its characters through appends,
 * replacements and attribute changes. Most cases start from a nine-character text of three runs,
 * edit it, and then look at the string, the attributes at the edges of the edit and the number of
 * runs. Runs have to cover the text exactly, and neighbours with equal attributes have to merge,
 * so a run count reveals a missed split or merge. Positions are UTF-16 code units throughout.
 */
#include "app/document/attributed-text.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

using test::bold;
using test::lineText;

TextAttributes colored(std::uint8_t red) {
  TextAttributes a;
  a.foregroundColor = RgbaColor{red, 0, 0, 255};
  return a;
}

// "aaa" plain, "bbb" bold, "ccc" red.
AttributedText threeRuns() {
  AttributedText text(u"aaa");
  text.append(AttributedText(u"bbb", bold()));
  text.append(AttributedText(u"ccc", colored(200)));
  return text;
}

TEST(AttributedText, KeepsRunsMaximal) {
  AttributedText text(u"ab", bold());
  text.append(AttributedText(u"cd", bold()));
  // Appending an empty text must not leave a run of length zero behind.
  text.append(AttributedText(u""));
  ASSERT_EQ(text.storedRuns().size(), 1u);
  EXPECT_EQ(text.storedRuns()[0].length, 4);

  // Clearing "bc" splits the single run into "a", "bc" and "d". Making it bold again must join
  // them back into one.
  text.setAttributes(TextAttributes{}, TextRange{1, 2});
  ASSERT_EQ(text.attributeRuns().size(), 3u);
  text.setAttributes(bold(), TextRange{1, 2});
  EXPECT_EQ(text.attributeRuns().size(), 1u);

  // The empty run in the middle is dropped, and the two bold runs it separated then merge.
  const auto runs = AttributedText::fromRuns(u"xyz", {{1, bold()}, {0, {}}, {2, bold()}});
  EXPECT_EQ(runs.storedRuns().size(), 1u);
}

TEST(AttributedText, RefusesRunsThatDoNotCoverTheText) {
  EXPECT_THROW(AttributedText::fromRuns(u"abc", {{2, {}}}), std::invalid_argument);
  EXPECT_THROW(AttributedText::fromRuns(u"abc", {{4, {}}}), std::invalid_argument);
  // The lengths add up to 3, so a check of the sum alone would let this through.
  EXPECT_THROW(AttributedText::fromRuns(u"abc", {{-1, {}}, {4, {}}}), std::invalid_argument);
  EXPECT_NO_THROW(AttributedText::fromRuns(u"", {}));
}

struct PlainReplaceCase {
  const char* name;
  TextRange range;
  std::u16string expectedText;
  TextAttributes expectedAttributes;  // of the inserted "XY"
};

// GoogleTest finds this by argument lookup and prints the case name in failures instead of the raw
// bytes of the struct.
void PrintTo(const PlainReplaceCase& c, std::ostream* out) { *out << c.name; }

class AttributedTextPlainReplace : public ::testing::TestWithParam<PlainReplaceCase> {};

// Both inserted characters are checked, so attributes that reach only the first one are caught.
TEST_P(AttributedTextPlainReplace, NewCharactersTakeTheNeighbouringAttributes) {
  AttributedText text = threeRuns();
  const auto& param = GetParam();
  text.replaceCharacters(param.range, u"XY");
  EXPECT_EQ(text.string(), param.expectedText);
  EXPECT_EQ(text.attributesAt(param.range.location), param.expectedAttributes);
  EXPECT_EQ(text.attributesAt(param.range.location + 1), param.expectedAttributes);
}

// In the first case, range {4, 3} covers "bbc" of "aaabbbccc". Its first character is bold, so XY
// is bold although a red character is replaced too.
INSTANTIATE_TEST_SUITE_P(Cases, AttributedTextPlainReplace,
                         ::testing::Values(
                             // A replacement takes the attributes of the first replaced character.
                             PlainReplaceCase{"ReplaceInsideBold", {4, 3}, u"aaabXYcc", bold()},
                             PlainReplaceCase{"ReplaceAcrossRuns", {2, 3}, u"aaXYbccc", TextAttributes{}},
                             // An insertion takes those of the character before it.
                             PlainReplaceCase{"InsertAtRunEnd", {3, 0}, u"aaaXYbbbccc", TextAttributes{}},
                             PlainReplaceCase{"InsertAfterBold", {6, 0}, u"aaabbbXYccc", bold()},
                             PlainReplaceCase{"InsertAtTextEnd", {9, 0}, u"aaabbbcccXY", colored(200)}),
                         [](const auto& info) { return info.param.name; });

// At position 0 there is no character before the insertion, so the one after it decides. An empty
// text has neither, which leaves the default attributes.
TEST(AttributedText, InsertionAtTheStartTakesTheFollowingAttributes) {
  AttributedText text(u"bold", bold());
  text.replaceCharacters(TextRange{0, 0}, u">");
  EXPECT_EQ(text.attributeRuns().size(), 1u);
  EXPECT_TRUE(text.attributesAt(0).bold);

  AttributedText empty;
  empty.replaceCharacters(TextRange{0, 0}, u"new");
  EXPECT_EQ(empty.attributesAt(0), TextAttributes{});
}

TEST(AttributedText, AttributedReplacementKeepsItsOwnRuns) {
  AttributedText text = threeRuns();
  // "bbb" at 3 to 5 gives way to four characters, so the new run is {3, 4} and the red run moves
  // from 6 to 7.
  text.replaceCharacters(TextRange{3, 3}, lineText(u"line", 7));
  EXPECT_EQ(text.string(), u"aaalineccc");
  TextRange effective;
  ASSERT_TRUE(text.attributesAt(5, &effective).lineMetadata);
  EXPECT_EQ(effective, (TextRange{3, 4}));
  EXPECT_EQ(text.attributesAt(7), colored(200));
}

TEST(AttributedText, CanAppendItself) {
  AttributedText text = threeRuns();
  // The source is also the target, so append must not read runs or characters that it has already
  // changed. Red meets plain at the seam, so nothing merges and three runs become six.
  text.append(text);
  EXPECT_EQ(text.string(), u"aaabbbcccaaabbbccc");
  EXPECT_EQ(text.attributeRuns().size(), 6u);
}

TEST(AttributedText, PositionsCountUtf16CodeUnits) {
  // U+1F600 takes two code units.
  AttributedText text = AttributedText::fromUtf8("a\xF0\x9F\x98\x80z");
  EXPECT_EQ(text.length(), 4);
  text.setAttributes(bold(), TextRange{1, 2});
  EXPECT_EQ(text.substring(TextRange{1, 2}).toUtf8(), "\xF0\x9F\x98\x80");
  EXPECT_FALSE(text.attributesAt(3).bold);
}

TEST(AttributedText, MetadataRunsIgnoreOtherAttributes) {
  AttributedText text = lineText(u"hello ", 3);
  text.append(lineText(u"world", 3));
  text.append(lineText(u"!", 3, /*userEdited=*/true));
  text.append(AttributedText(u"free"));
  text.modifyAttributes(TextRange{2, 5}, [](TextAttributes& a) { a.bold = true; });

  const auto runs = text.lineMetadataRuns();
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].range, (TextRange{0, 11}));
  EXPECT_EQ(runs[1].range, (TextRange{11, 1}));
  EXPECT_TRUE(runs[1].metadata->userEdited);
  EXPECT_FALSE(runs[2].metadata);

  // Positions 4 to 11 cut the first run to {4, 7} and keep the "!" at 11. The free text starts at
  // 12 and stays out.
  const auto clipped = text.lineMetadataRuns(TextRange{4, 8});
  ASSERT_EQ(clipped.size(), 2u);
  EXPECT_EQ(clipped[0].range, (TextRange{4, 7}));
}

// The end of the text is a valid place to insert but has no attributes to read, so attributesAt(3)
// throws. An empty range is refused too when it starts beyond the end.
TEST(AttributedText, RangesOutsideTheTextAreRefused) {
  AttributedText text(u"abc");
  EXPECT_THROW(text.replaceCharacters(TextRange{2, 2}, u"x"), std::out_of_range);
  EXPECT_THROW(text.setAttributes(bold(), TextRange{-1, 1}), std::out_of_range);
  EXPECT_THROW(text.attributesAt(3), std::out_of_range);
  EXPECT_THROW(text.substring(TextRange{4, 0}), std::out_of_range);
  EXPECT_EQ(text.string(), u"abc");
}

}  // namespace
}  // namespace quillvane::app
