/*
 * Writes attributed text as RTF and reads it back with RtfReader, so most checks compare the text
 * before and after the round trip. Only the seven-bit rule and the opening {\rtf1 are checked on
 * the written bytes. A failure can therefore come from either the writer or the reader.
 */
#include "app/document/rtf-writer.h"

#include <gtest/gtest.h>

#include "app/document/rtf-reader.h"

namespace quillvane::app {
namespace {

TEST(RtfWriter, WritesSevenBitTextThatReadsBackUnchanged) {
  std::u16string tricky = u"Braces {x} \\ back\tslash\nnew line \u00E9\u20AC \U0001F600 \r end";
  // Added separately because a NUL inside the literal would end the string when it is built from a
  // pointer.
  tricky += char16_t{0};
  const AttributedText text(tricky);
  const std::string rtf = RtfWriter::write(text);
  for (char c : rtf) EXPECT_LT(static_cast<unsigned char>(c), 0x80u);
  EXPECT_EQ(rtf.rfind("{\\rtf1", 0), 0u);
  const auto read = RtfReader::read(rtf);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->string(), tricky);
}

TEST(RtfWriter, KeepsFontsSizesStylesAndOpaqueColours) {
  TextAttributes heading;
  heading.fontFamily = "DejaVu Serif";
  heading.fontSize = 18.0;
  heading.bold = true;
  heading.foregroundColor = RgbaColor{10, 20, 30, 255};
  TextAttributes marked;
  marked.italic = marked.underline = marked.strikethrough = true;
  marked.backgroundColor = RgbaColor{255, 255, 0, 255};
  marked.lineMetadata = TranscriptLineMetadata{4, false};  // not representable in RTF
  AttributedText text(u"Title\n", heading);
  text.append(AttributedText(u"marked", marked));
  text.append(AttributedText(u" plain"));

  const auto read = RtfReader::read(RtfWriter::write(text));
  ASSERT_TRUE(read);
  // The round trip loses the line metadata, so the expected text is built without it; everything
  // else must compare equal.
  marked.lineMetadata.reset();
  AttributedText expected(u"Title\n", heading);
  expected.append(AttributedText(u"marked", marked));
  expected.append(AttributedText(u" plain"));
  EXPECT_EQ(*read, expected);
}

TEST(RtfWriter, EmptyTextIsAValidDocument) {
  const auto read = RtfReader::read(RtfWriter::write(AttributedText()));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->empty());
}

}  // namespace
}  // namespace quillvane::app
