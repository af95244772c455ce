/*
 * Checks an attributed text that remembers which transcript line each character came from while a
 * user edits it. Inserted text takes the line id found at the edit point and is marked as
 * user-edited; deleting and restyling mark nothing. An observer hears of each change, and
 * selections can be turned back into line ids. Most cases start from threeLines and depend on its
 * offsets, so changing its words means recalculating them.
 */
#include "app/document/provenance-tracking-text-storage.h"

#include <gtest/gtest.h>

#include "app/document/app-identifiers.h"
#include "app/document/attributed-text-codec.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

using test::lineText;

TranscriptLineMetadata line(std::uint64_t id, bool edited = false) { return {id, edited}; }

// Lines 3, 4 and 7 followed by unattributed text: "three\n" "four\n" "seven\n" "tail".
ProvenanceTrackingTextStorage threeLines() {
  AttributedText text = lineText(u"three\n", 3);
  text.append(lineText(u"four\n", 4));
  text.append(lineText(u"seven\n", 7));
  text.append(AttributedText(u"tail"));
  return ProvenanceTrackingTextStorage(std::move(text));
}

TEST(ProvenanceTrackingTextStorage, TypingInsideALineMarksOnlyTheNewText) {
  auto storage = threeLines();
  storage.replaceCharacters(TextRange{14, 0}, u"X");  // "sev|en"
  EXPECT_EQ(storage.attributedText().substring(TextRange{11, 7}).toUtf8(), "sevXen\n");
  const auto runs = storage.attributedText().lineMetadataRuns(TextRange{11, 7});
  // The old run is split around the insertion: 11 to 14, the new 14 to 15, and 15 to 18. All three
  // keep id 7, and only the mark differs.
  ASSERT_EQ(runs.size(), 3u);
  EXPECT_EQ(runs[0].metadata, line(7));
  EXPECT_EQ(runs[1].metadata, line(7, true));
  EXPECT_EQ(runs[1].range, (TextRange{14, 1}));
  EXPECT_EQ(runs[2].metadata, line(7));
}

// The range is given in the text as it was before the edit. An empty expected value means the new
// text gets no line.
struct EditPointCase {
  const char* name;
  TextRange range;
  std::optional<TranscriptLineMetadata> expected;
};

// GoogleTest finds this by its name and prints the case name in messages instead of the raw bytes
// of the struct.
void PrintTo(const EditPointCase& c, std::ostream* out) { *out << c.name; }

class ProvenanceEditPoint : public ::testing::TestWithParam<EditPointCase> {};

TEST_P(ProvenanceEditPoint, CharacterBeforeTheEditWins) {
  const auto storage = threeLines();
  // Yields the metadata as found, without the edited mark, which appears only on text that
  // replaceCharacters inserts.
  EXPECT_EQ(ProvenanceTrackingTextStorage::metadataAtEdit(storage.attributedText(), GetParam().range),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProvenanceEditPoint,
                         ::testing::Values(EditPointCase{"StartOfTextTakesTheFirstCharacter", {0, 0}, line(3)},
                                           // Typing at the very start of line 4's text belongs to line 3 (its newline).
                                           EditPointCase{"StartOfALineTakesThePreviousLine", {6, 0}, line(3)},
                                           EditPointCase{"ReplacementLooksBeforeItsStart", {7, 3}, line(4)},
                                           // After unattributed text, the character at the edit point is used.
                                           EditPointCase{
                                               "AfterUnattributedTextUsesTheNextCharacter", {19, 0}, std::nullopt},
                                           EditPointCase{"EndOfTextAfterUnattributedText", {21, 0}, std::nullopt}),
                         [](const auto& info) { return info.param.name; });

TEST(ProvenanceTrackingTextStorage, InsertionAfterTheLastCharacterJoinsItsLine) {
  ProvenanceTrackingTextStorage storage(lineText(u"only line", 9));
  // Offset 9 equals the length, so there is no character at the edit point and the one before it
  // decides.
  storage.replaceCharacters(TextRange{9, 0}, u"!!");
  EXPECT_EQ(storage.attributesAt(9).lineMetadata, line(9, true));
  EXPECT_EQ(storage.attributesAt(10).lineMetadata, line(9, true));
  EXPECT_EQ(storage.attributesAt(8).lineMetadata, line(9));
}

TEST(ProvenanceTrackingTextStorage, UnattributedTextStaysUnattributed) {
  ProvenanceTrackingTextStorage empty;
  // With no neighbour on either side there is no line to take, and typing must still work.
  empty.replaceCharacters(TextRange{0, 0}, u"typed");
  EXPECT_EQ(empty.attributesAt(0).lineMetadata, std::nullopt);

  auto storage = threeLines();
  storage.replaceCharacters(TextRange{21, 0}, u"more");
  // Offset 22 is the second of the four characters inserted at 21.
  EXPECT_EQ(storage.attributesAt(22).lineMetadata, std::nullopt);
}

TEST(ProvenanceTrackingTextStorage, DeletingMarksNothingAndReportsTheEdit) {
  auto storage = threeLines();
  std::vector<std::tuple<ProvenanceTrackingTextStorage::EditKind, TextRange, std::int64_t>> edits;
  storage.setEditObserver(
      [&](auto kind, TextRange range, std::int64_t change) { edits.emplace_back(kind, range, change); });
  storage.replaceCharacters(TextRange{6, 2}, u"");
  EXPECT_EQ(storage.attributedText().toUtf8(), "three\nur\nseven\ntail");
  // This must run before the next edit, which inserts a character and so does create edited text.
  for (const auto& run : storage.attributedText().lineMetadataRuns()) {
    EXPECT_FALSE(run.metadata && run.metadata->userEdited);
  }
  storage.replaceCharacters(TextRange{0, 5}, u"3");
  storage.setAttributes(TextAttributes{}, TextRange{0, 1});
  using Kind = ProvenanceTrackingTextStorage::EditKind;
  ASSERT_EQ(edits.size(), 3u);
  // The observer gets the range as it was before the edit and the change in length, new minus old:
  // 0 - 2 = -2 here and 1 - 5 = -4 for the next. Changes of attributes report 0.
  EXPECT_EQ(edits[0], std::make_tuple(Kind::characters, TextRange{6, 2}, std::int64_t{-2}));
  EXPECT_EQ(edits[1], std::make_tuple(Kind::characters, TextRange{0, 5}, std::int64_t{-4}));
  EXPECT_EQ(edits[2], std::make_tuple(Kind::attributes, TextRange{0, 1}, std::int64_t{0}));
}

TEST(ProvenanceTrackingTextStorage, RestylingKeepsTheMetadataFoundAtTheRangeStart) {
  auto storage = threeLines();
  TextAttributes boldOnly;
  boldOnly.bold = true;
  storage.setAttributes(boldOnly, TextRange{2, 6});  // from inside line 3 into line 4
  for (std::int64_t i = 2; i < 8; ++i) {
    EXPECT_TRUE(storage.attributesAt(i).bold);
    EXPECT_EQ(storage.attributesAt(i).lineMetadata, line(3)) << i;
  }
  EXPECT_EQ(storage.attributesAt(8).lineMetadata, line(4));

  // Attributes that name metadata of their own keep it.
  TextAttributes explicitMetadata;
  explicitMetadata.lineMetadata = line(42);
  storage.setAttributes(explicitMetadata, TextRange{0, 1});
  EXPECT_EQ(storage.attributesAt(0).lineMetadata, line(42));
}

TEST(ProvenanceTrackingTextStorage, ClearingAttributesRemovesTheMetadataToo) {
  auto storage = threeLines();
  storage.setAttributes(std::nullopt, TextRange{0, 11});
  EXPECT_EQ(storage.attributesAt(0), TextAttributes{});
  EXPECT_EQ(storage.attributesAt(10), TextAttributes{});
  EXPECT_EQ(storage.attributesAt(11).lineMetadata, line(7));
}

// A range of length 0 stands for a caret, any other for selected text.
struct CaretCase {
  const char* name;
  std::vector<TextRange> ranges;
  std::vector<std::uint64_t> ids;
};

void PrintTo(const CaretCase& c, std::ostream* out) { *out << c.name; }

class ProvenanceSelection : public ::testing::TestWithParam<CaretCase> {};

// A 100-character text: lines 1 to 5 of 20 characters each.
TEST_P(ProvenanceSelection, ListsTheLinesUnderTheSelection) {
  AttributedText text;
  for (std::uint64_t id = 1; id <= 5; ++id) text.append(lineText(std::u16string(20, u'a'), id));
  const ProvenanceTrackingTextStorage storage(std::move(text));
  EXPECT_EQ(storage.lineIdsForRanges(GetParam().ranges), GetParam().ids);
}

INSTANTIATE_TEST_SUITE_P(Cases, ProvenanceSelection,
                         ::testing::Values(CaretCase{"CaretAtStartSelectsEverything", {{0, 0}}, {1, 2, 3, 4, 5}},
                                           CaretCase{"CaretNearTheEndSelectsEverything", {{96, 0}}, {1, 2, 3, 4, 5}},
                                           CaretCase{"CaretAtTheEndSelectsEverything", {{100, 0}}, {1, 2, 3, 4, 5}},
                                           CaretCase{"CaretJustBeforeTheMargin", {{94, 0}}, {5}},
                                           CaretCase{"CaretSelectsToTheEnd", {{40, 0}}, {3, 4, 5}},
                                           CaretCase{"RangeInsideOneLine", {{45, 5}}, {3}},
                                           CaretCase{"RangeAcrossLines", {{19, 2}}, {1, 2}},
                                           CaretCase{"SeveralRangesInOrder", {{85, 1}, {5, 1}, {6, 0}}, {5, 1}},
                                           CaretCase{"NoRanges", {}, {}}),
                         [](const auto& info) { return info.param.name; });

TEST(ProvenanceTrackingTextStorage, EditedTextOfALineFormsItsOwnRuns) {
  ProvenanceTrackingTextStorage storage(lineText(u"abcdef", 2));
  storage.replaceCharacters(TextRange{3, 0}, u"X");
  // Ids are listed once for each metadata run, without removing repeats: "abc", "X" and "def" each
  // give a 2. Callers that need distinct ids must account for this.
  EXPECT_EQ(storage.lineIdsForRanges({{0, 7}}), (std::vector<std::uint64_t>{2, 2, 2}));
}

TEST(ProvenanceTrackingTextStorage, ReadsClipboardData) {
  // The app's own format is the one here that carries line metadata through the clipboard.
  const std::string archive = AttributedTextCodec::encode(lineText(u"with metadata", 5));
  const auto fromArchive = ProvenanceTrackingTextStorage::fromPasteboard(kAttributedTextMimeType, archive);
  ASSERT_TRUE(fromArchive);
  EXPECT_EQ(fromArchive->attributesAt(0).lineMetadata, line(5));

  const auto fromRtf = ProvenanceTrackingTextStorage::fromPasteboard("text/rtf", "{\\rtf1 {\\b rich}}");
  ASSERT_TRUE(fromRtf);
  EXPECT_TRUE(fromRtf->attributesAt(0).bold);

  const auto plain = ProvenanceTrackingTextStorage::fromPasteboard("text/plain", "caf\xC3\xA9");
  ASSERT_TRUE(plain);
  // The two bytes C3 A9 become one UTF-16 unit, so the data is decoded as UTF-8 and not copied
  // byte by byte.
  EXPECT_EQ(plain->string(), u"caf\u00E9");
  // Undecodable rich data falls back to plain text.
  const auto brokenRtf = ProvenanceTrackingTextStorage::fromPasteboard("text/rtf", "not rtf");
  ASSERT_TRUE(brokenRtf);
  EXPECT_EQ(brokenRtf->attributedText().toUtf8(), "not rtf");
  // These bytes are not valid UTF-8, and plain text has nothing further to fall back to, so there
  // is no result.
  EXPECT_FALSE(ProvenanceTrackingTextStorage::fromPasteboard("text/plain", "\xFF\xFE"));
}

}  // namespace
}  // namespace quillvane::app
