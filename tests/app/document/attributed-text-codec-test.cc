/*
 * Encodes attributed text to a JSON archive and decodes it again, checking that text, run
 * boundaries and attributes survive, then feeds the decoder malformed archives that it must refuse
 * with an empty result. The round trip uses values at the edges of their types, while the refusals
 * change a small archive in one respect or replace it with other bytes. Colour text, which the
 * archive also carries, is checked on its own at the end.
 */
#include "app/document/attributed-text-codec.h"

#include <gtest/gtest.h>

#include <limits>

#include "tests/app/document/document-test-support.h"
#include "tests/case-name.h"

namespace quillvane::app {
namespace {

using test::Bytes;

AttributedText richText() {
  TextAttributes everything;
  everything.fontFamily = "DejaVu Sans";
  everything.fontSize = 13.5;
  everything.bold = everything.italic = everything.underline = everything.strikethrough = true;
  everything.foregroundColor = RgbaColor{1, 2, 3, 4};
  everything.backgroundColor = RgbaColor{255, 255, 0, 255};
  // This id and the 2^63 + 5 below exceed a signed 64-bit integer and lose their low digits in a
  // double, so an id that passed through either type would come back changed.
  everything.lineMetadata = TranscriptLineMetadata{std::numeric_limits<std::uint64_t>::max(), true};
  AttributedText text = test::lineText(u"Speaker 1:\n", (std::uint64_t{1} << 63) + 5);
  // Ten UTF-8 bytes become seven UTF-16 code units: the accented letter is one unit and the emoji
  // two. Run lengths have to follow the units, not the bytes.
  text.append(AttributedText::fromUtf8("caf\xC3\xA9 \xF0\x9F\x98\x80", everything));
  text.append(AttributedText(u" plain"));
  return text;
}

TEST(AttributedTextCodec, RoundTripKeepsTextAndEveryAttribute) {
  const AttributedText text = richText();
  const auto decoded = AttributedTextCodec::decode(AttributedTextCodec::encode(text));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, text);
  EXPECT_EQ(AttributedTextCodec::decode(AttributedTextCodec::encode(AttributedText())), AttributedText());
}

TEST(AttributedTextCodec, UnpairedSurrogatesKeepTheLengthAndRuns) {
  std::u16string raw = u"ab";
  raw += char16_t{0xD800};
  raw += u"cd";
  AttributedText text(raw);
  // Positions 3 and 4 are "cd". The lone surrogate at 2 comes back as U+FFFD, also one code unit,
  // so the length stays 5 and the bold run still starts at 3.
  text.setAttributes(test::bold(), TextRange{3, 2});
  const auto decoded = AttributedTextCodec::decode(AttributedTextCodec::encode(text));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->length(), 5);
  EXPECT_EQ(decoded->string()[2], u'\uFFFD');
  EXPECT_TRUE(decoded->attributesAt(3).bold);
  EXPECT_FALSE(decoded->attributesAt(2).bold);
}

// An unknown key is tolerated both at the top level and inside a run, unlike a known key with a
// value of the wrong type.
TEST(AttributedTextCodec, IgnoresUnknownKeys) {
  const auto decoded =
      AttributedTextCodec::decode(R"({"$archive":"org.quillvane.Quillvane.attributedText","version":1,"text":"hi",)"
                                  R"("future":1,"runs":[{"length":2,"shadow":true}]})");
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->toUtf8(), "hi");
}

class AttributedTextCodecRefuses : public ::testing::TestWithParam<Bytes> {};

TEST_P(AttributedTextCodecRefuses, BytesThatAreNotAnArchive) {
  EXPECT_FALSE(AttributedTextCodec::decode(GetParam().value));
}

// Joins string literals at compile time, so the argument must be a literal and must close the
// object opened here. The header is valid, which leaves the rest as the reason for a refusal.
#define ARCHIVE(rest) R"({"$archive":"org.quillvane.Quillvane.attributedText","version":1,)" rest

// Run lengths must add up to the text's length, and none may be negative: -1 and 4 do add up to
// the 3 of "abc", so that case fails for its sign alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, AttributedTextCodecRefuses,
    ::testing::Values(
        Bytes{"Empty", ""}, Bytes{"Rtf", "{\\rtf1 hello}"}, Bytes{"Array", "[]"},
        Bytes{"NoArchiveKey", R"({"text":"a","runs":[{"length":1}]})"},
        Bytes{"OtherArchive", R"({"$archive":"other","version":1,"text":"a","runs":[{"length":1}]})"},
        Bytes{"RunsShorterThanText", ARCHIVE(R"("text":"abc","runs":[{"length":2}]})")},
        Bytes{"RunsLongerThanText", ARCHIVE(R"("text":"abc","runs":[{"length":4}]})")},
        Bytes{"NegativeRunLength", ARCHIVE(R"("text":"abc","runs":[{"length":-1},{"length":4}]})")},
        Bytes{"BoldAsNumber", ARCHIVE(R"("text":"a","runs":[{"length":1,"bold":1}]})")},
        Bytes{"ColourName", ARCHIVE(R"("text":"a","runs":[{"length":1,"foregroundColor":"red"}]})")},
        Bytes{"ZeroFontSize", ARCHIVE(R"("text":"a","runs":[{"length":1,"fontSize":0}]})")},
        Bytes{
            "NegativeLineId",
            ARCHIVE(
                R"("text":"a","runs":[{"length":1,"org.quillvane.Quillvane.transcriptLineMetadata":{"lineId":-1,"userEdited":false}}]})")},
        Bytes{
            "IncompleteLineMetadata",
            ARCHIVE(
                R"("text":"a","runs":[{"length":1,"org.quillvane.Quillvane.transcriptLineMetadata":{"lineId":1}}]})")},
        Bytes{"TextAsNumber", ARCHIVE(R"("text":7,"runs":[]})")},
        Bytes{"Version2", R"({"$archive":"org.quillvane.Quillvane.attributedText","version":2,"text":"","runs":[]})"}),
    quillvane::test::NameOfCase());

TEST(RgbaColor, ParsesAndWritesHexText) {
  EXPECT_EQ(RgbaColor::fromString("#0a0B0cFF"), (RgbaColor{10, 11, 12, 255}));
  EXPECT_EQ(RgbaColor::fromString("#102030"), (RgbaColor{16, 32, 48, 255}));
  EXPECT_EQ((RgbaColor{255, 0, 16, 128}).toString(), "#FF001080");
  // In turn: nothing, no digits, no leading #, five digits, a non-hex last digit, and ten digits.
  for (const char* bad : {"", "#", "102030FF", "#10203", "#1020304G", "#10203040FF"}) {
    EXPECT_FALSE(RgbaColor::fromString(bad)) << bad;
  }
}

}  // namespace
}  // namespace quillvane::app
