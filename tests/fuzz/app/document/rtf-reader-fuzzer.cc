// Fuzzes the RTF reader. Whatever it reads must survive writing and reading again unchanged.
#include <string>

#include "app/document/rtf-reader.h"
#include "app/document/rtf-writer.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {

using namespace quillvane::app;

std::vector<std::string> seeds() {
  TextAttributes rich;
  rich.fontFamily = "DejaVu Sans";
  // RTF stores font sizes in half points, so 14.5 becomes 29 and must come back without loss.
  rich.fontSize = 14.5;
  rich.bold = rich.italic = rich.underline = rich.strikethrough = true;
  rich.foregroundColor = RgbaColor{1, 2, 3, 255};
  rich.backgroundColor = RgbaColor{255, 255, 0, 255};
  // Braces and backslashes need escaping in RTF, and the emoji lies outside the 16-bit range, so
  // it takes a surrogate pair.
  AttributedText text(u"Title {x} \\ \u00E9\U0001F600\n", rich);
  text.append(AttributedText(u"plain\ttext"));
  return {
      RtfWriter::write(text),
      "{\\rtf1\\ansi\\ansicpg1252\\cocoartf2639\n{\\fonttbl\\f0\\fswiss\\fcharset0 Helvetica;}\n"
      "{\\colortbl;\\red255\\green255\\blue255;}\n{\\*\\expandedcolortbl;;}\n"
      "\\f0\\fs24 \\cf0 Hello\\\nWorld \\uc0\\u8364 }",
      "{\\rtf1\\ansi\\deff3{\\fonttbl{\\f0\\froman Times New Roman;}{\\f3 Liberation Sans{\\*\\falt Arial};}}"
      "{\\stylesheet{\\s0 Normal;}}{\\info{\\creatim\\yr2024}}\\pard\\plain{\\loch Caf\\u233\\'e9 \\'93q\\'94}\\par}",
      "{\\rtf1{\\field{\\*\\fldinst{HYPERLINK \"x\"}}{\\fldrslt link}}{\\pict\\bin4 }{}\\}\\uc2\\u-10179\\'41\\'42}",
      "{\\rtf1\\ansi\\ansicpg1251 \\'cf\\'f0 {\\b\\i\\ul\\strike\\cf1\\cb2\\highlight1\\fs30 x}\\emdash\\~\\_}",
  };
}

void fuzzOne(std::string_view input) {
  const auto text = RtfReader::read(input);
  // Input the reader refuses is a valid outcome and ends the test.
  if (!text) return;
  const auto again = RtfReader::read(RtfWriter::write(*text));
  check(again.has_value(), "written RTF does not read");
  // The plain text is compared before the attributes, so that the reported message tells which of
  // the two was lost.
  check(again->string() == text->string(), "text changes through writing");
  check(*again == *text, "attributes change through writing");
}

}  // namespace quillvane::fuzz
