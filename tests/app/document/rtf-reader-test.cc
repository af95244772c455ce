/*
 * Feeds RTF source to RtfReader and checks the visible text and its formatting. Most inputs sit in
 * one table and go through textOf, which turns a refused document into a marker string, so that
 * accepted and refused input share a single comparison. Two further tests call the reader
 * directly: one looks up attributes by character position, the other nests groups on both sides of
 * the depth limit.
 */
#include "app/document/rtf-reader.h"

#include <gtest/gtest.h>

#include <string>

namespace quillvane::app {
namespace {

// A refused document gives "<not RTF>" and an accepted one without text gives "", so a failing
// comparison shows which of the two happened.
std::string textOf(const std::string& rtf) {
  const auto text = RtfReader::read(rtf);
  return text ? text->toUtf8() : "<not RTF>";
}

struct ReadCase {
  const char* name;
  std::string rtf;
  std::string text;
};

// GoogleTest finds this through argument-dependent lookup and prints a failing case by its name
// instead of as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class RtfReaderText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(RtfReaderText, ReadsTheVisibleText) { EXPECT_EQ(textOf(GetParam().rtf), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, RtfReaderText,
    ::testing::Values(
        // The form a common desktop text editor writes: table entries without groups, a
        // backslash before a line break for a new paragraph, \uc0 with no fallback.
        ReadCase{"TextEditorStyle",
                 "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n"
                 "{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
                 "{\\colortbl;\\red255\\green255\\blue255;}\n"
                 "{\\*\\expandedcolortbl;;}\n"
                 "\\pard\\tx566\\pardirnatural\\partightenfactor0\n\n"
                 "\\f0\\fs24 \\cf0 Hello\\\nWorld \\uc0\\u8364 }",
                 "Hello\nWorld \xE2\x82\xAC"},
        // An office suite's form: grouped table entries, style sheet and information
        // groups, \u with a one-character fallback, hex bytes in code page 1252.
        ReadCase{"OfficeStyle",
                 "{\\rtf1\\ansi\\deff3\\adeflang1025\n"
                 "{\\fonttbl{\\f0\\froman\\fprq2\\fcharset0 Times New Roman;}"
                 "{\\f3\\fswiss\\fprq2\\fcharset0 Liberation Sans{\\*\\falt Arial};}}\n"
                 "{\\colortbl;\\red0\\green0\\blue0;}\n"
                 "{\\stylesheet{\\s0\\snext0 Normal;}}\n"
                 "{\\info{\\creatim\\yr2024}{\\*\\generator Office}}\n"
                 "\\pard\\plain \\s0{\\rtlch \\ltrch\\loch Caf\\u233\\'e9 \\'93quoted\\'94}\\par "
                 "\\pard{\\loch Tab\\tab end}\\par }",
                 "Caf\xC3\xA9 \xE2\x80\x9Cquoted\xE2\x80\x9D\nTab\tend\n"},
        ReadCase{"FieldGivesItsResult",
                 "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"https://example.org\"}}{\\fldrslt link}}}", "link"},
        ReadCase{"SkippedDestinations", "{\\rtf1 a{\\header h}{\\footer f}{\\pict\\pngblip 89504e47}{\\*\\unknown u}b}",
                 "ab"},
        ReadCase{"BinaryDataIsSkipped", std::string("{\\rtf1 a{\\*\\blob\\bin4 }{}\\}b}"), "ab"},
        ReadCase{"EscapesAndSpecialCharacters",
                 "{\\rtf1 \\{x\\}\\\\ a\\~b\\emdash\\endash\\bullet\\lquote\\rquote\\ldblquote\\rdblquote}",
                 "{x}\\ a\xC2\xA0"
                 "b\xE2\x80\x94\xE2\x80\x93\xE2\x80\xA2\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9C\xE2\x80\x9D"},
        ReadCase{"NegativeUnicodeAndSurrogatePairs", "{\\rtf1\\uc1 \\u-10179?\\u-8704?\\u-3?}",
                 "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        ReadCase{"FallbackSkipCountsHexBytesAndStopsAtGroups", "{\\rtf1\\uc2 \\u233\\'65\\'66x{\\u233}y}",
                 "\xC3\xA9x\xC3\xA9y"},
        ReadCase{"OtherCodePage", "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0\\'e8}", "\xD0\x9F\xD1\x80\xD0\xB8"},
        ReadCase{"LineBreaksInTheSourceAreIgnored", "{\\rtf1 one\ntwo\r\nthree}", "onetwothree"},
        ReadCase{"UnclosedGroupsAreAccepted", "{\\rtf1 partial {\\b text", "partial text"},
        ReadCase{"TextAfterTheDocumentIsIgnored", "{\\rtf1 in}out", "in"},
        ReadCase{"LeadingWhiteSpace", "  \n{\\rtf1 x}", "x"}, ReadCase{"NotRtf", "plain text", "<not RTF>"},
        ReadCase{"NotRtfEither", "{\\rtfx}", "<not RTF>"}, ReadCase{"Empty", "", "<not RTF>"}),
    [](const auto& info) { return info.param.name; });

// The text is "bigboldusredhiplain", so the positions checked below are: big from 0, bold from 3,
// u at 7, s at 8, red from 9, hi from 12 and plain from 14.
TEST(RtfReader, ReadsCharacterFormatting) {
  const auto text = RtfReader::read(
      "{\\rtf1{\\fonttbl{\\f0 Times;}{\\f1 Courier New;}}"
      "{\\colortbl;\\red255\\green0\\blue0;\\red0\\green0\\blue255;}"
      "\\f1\\fs30 big{\\b\\i bold}\\ul u\\ulnone\\strike s\\strike0\\cf1 red\\cf0\\highlight2 hi"
      "\\plain plain}");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->toUtf8(), "bigboldusredhiplain");
  const TextAttributes& big = text->attributesAt(0);
  EXPECT_EQ(big.fontFamily, "Courier New");
  // \fs counts half-points, so \fs30 is 15 points.
  EXPECT_EQ(big.fontSize, 15.0);
  EXPECT_FALSE(big.bold);
  EXPECT_TRUE(text->attributesAt(3).bold && text->attributesAt(3).italic);
  EXPECT_FALSE(text->attributesAt(7).bold);  // the group ended
  EXPECT_TRUE(text->attributesAt(7).underline);
  EXPECT_TRUE(text->attributesAt(8).strikethrough);
  EXPECT_EQ(text->attributesAt(9).foregroundColor, (RgbaColor{255, 0, 0, 255}));
  // Index 0 is the empty entry before the first semicolon of the colour table. \cf0 therefore
  // removes the colour rather than choosing black, and \highlight2 finds blue.
  EXPECT_EQ(text->attributesAt(12).foregroundColor, std::nullopt);
  EXPECT_EQ(text->attributesAt(12).backgroundColor, (RgbaColor{0, 0, 255, 255}));
  // \plain also drops the font, size and highlight set earlier, so nothing but defaults may be
  // left.
  EXPECT_EQ(text->attributesAt(14), TextAttributes{});
}

TEST(RtfReader, RefusesNestingBeyondTheLimit) {
  // With the document's own group this opens kMaxGroupDepth + 2 groups, while the accepted text
  // below opens kMaxGroupDepth - 1.
  const std::string deep = "{\\rtf1 " + std::string(RtfReader::kMaxGroupDepth + 1, '{') + "x}";
  EXPECT_FALSE(RtfReader::read(deep));
  const std::string fine = "{\\rtf1 " + std::string(RtfReader::kMaxGroupDepth - 2, '{') + "x}";
  EXPECT_EQ(textOf(fine), "x");
}

}  // namespace
}  // namespace quillvane::app
