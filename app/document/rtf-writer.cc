#include "app/document/rtf-writer.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <string_view>
#include <vector>

#include "app/document/unicode-text.h"

namespace quillvane::app {
namespace {

// Used in the font table when the text names no font, so that readers find a default.
constexpr char kFallbackFont[] = "Helvetica";

// Tables of the fonts and colours the runs use, in order of first use.
struct Tables {
  std::map<std::string, int> fonts;
  std::vector<std::string> fontNames;
  std::map<std::uint32_t, int> colors;  // 0xRRGGBB to index (from 1; 0 is "automatic")
  std::vector<RgbaColor> colorList;

  // emplace reports false for a key already present, so a font or colour is numbered once, at
  // first use, and the number agrees with its place in the list: fonts count from 0, colours from
  // 1.
  explicit Tables(const AttributedText& text) {
    for (const AttributedText::Run& run : text.storedRuns()) {
      const TextAttributes& a = run.attributes;
      if (a.fontFamily && fonts.emplace(*a.fontFamily, static_cast<int>(fontNames.size())).second) {
        fontNames.push_back(*a.fontFamily);
      }
      for (const auto& color : {a.foregroundColor, a.backgroundColor}) {
        if (color && colors.emplace(key(*color), static_cast<int>(colorList.size()) + 1).second) {
          colorList.push_back(*color);
        }
      }
    }
  }
  // Alpha stays out because the colour table has no component for it; colours that differ in alpha
  // alone share an entry.
  static std::uint32_t key(RgbaColor c) { return (c.red << 16u) | (c.green << 8u) | c.blue; }
};

void appendUnicode(std::string& out, char16_t unit) {
  out += "\\u" + std::to_string(static_cast<std::int16_t>(unit)) + "?";
}

void appendUnit(std::string& out, char16_t unit) {
  if (unit == u'\\' || unit == u'{' || unit == u'}') {
    out += '\\';
    out += static_cast<char>(unit);
  } else if (unit == u'\n') {
    // The line break ends the word and is not read as text. \tab below needs its space, or a
    // following letter would join the word.
    out += "\\par\n";
  } else if (unit == u'\t') {
    out += "\\tab ";
  } else if (unit >= 0x20 && unit < 0x7F) {
    out += static_cast<char>(unit);
  } else {
    appendUnicode(out, unit);
  }
}

// In the font table a semicolon ends the entry and paragraph marks are ignored, so those
// (and everything outside printable ASCII) are written as \uN.
void appendFontNameUnit(std::string& out, char16_t unit) {
  if (unit == u';' || unit < 0x20 || unit >= 0x7F) {
    appendUnicode(out, unit);
  } else {
    appendUnit(out, unit);
  }
}

void appendText(std::string& out, std::u16string_view text) {
  for (char16_t unit : text) appendUnit(out, unit);
}

std::string fontTable(const Tables& tables) {
  std::string out = "{\\fonttbl";
  const std::vector<std::string> fallback = {kFallbackFont};
  const auto& names = tables.fontNames.empty() ? fallback : tables.fontNames;
  for (std::size_t i = 0; i < names.size(); ++i) {
    out += "{\\f" + std::to_string(i) + "\\fnil ";
    const std::u16string name = utf8ToUtf16(names[i]);
    for (char16_t unit : name) appendFontNameUnit(out, unit);
    out += ";}";
  }
  return out + "}\n";
}

std::string colorTable(const Tables& tables) {
  // The leading semicolon is the empty entry 0, which is why colour numbers start at 1.
  std::string out = "{\\colortbl;";
  for (const RgbaColor& c : tables.colorList) {
    out +=
        "\\red" + std::to_string(c.red) + "\\green" + std::to_string(c.green) + "\\blue" + std::to_string(c.blue) + ";";
  }
  return out + "}\n";
}

std::string runFormatting(const TextAttributes& a, const Tables& tables) {
  // \plain clears inherited formatting, so only attributes that are set need writing. The at()
  // lookups find their keys because the tables were built from the same runs.
  std::string out = "\\plain";
  if (a.fontFamily) out += "\\f" + std::to_string(tables.fonts.at(*a.fontFamily));
  if (a.fontSize && std::isfinite(*a.fontSize) && *a.fontSize > 0) {
    // \fs counts half points: 10.5 gives \fs21, and the cap makes \fs32000 the largest value.
    out += "\\fs" + std::to_string(std::lround(std::min(*a.fontSize, 16000.0) * 2.0));
  }
  if (a.bold) out += "\\b";
  if (a.italic) out += "\\i";
  if (a.underline) out += "\\ul";
  if (a.strikethrough) out += "\\strike";
  if (a.foregroundColor) out += "\\cf" + std::to_string(tables.colors.at(Tables::key(*a.foregroundColor)));
  if (a.backgroundColor) {
    const std::string index = std::to_string(tables.colors.at(Tables::key(*a.backgroundColor)));
    out += "\\cb" + index + "\\highlight" + index;
  }
  return out + " ";
}

}  // namespace

std::string RtfWriter::write(const AttributedText& text) {
  const Tables tables(text);
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1\n";
  out += fontTable(tables);
  out += colorTable(tables);
  out += "\\pard\n";
  std::int64_t offset = 0;
  for (const AttributedText::Run& run : text.storedRuns()) {
    out += "{" + runFormatting(run.attributes, tables);
    // Run lengths count UTF-16 units and must stay within the string, since substr throws when the
    // offset lies past its end.
    appendText(out, std::u16string_view(text.string())
                        .substr(static_cast<std::size_t>(offset), static_cast<std::size_t>(run.length)));
    out += "}";
    offset += run.length;
  }
  return out + "}\n";
}

}  // namespace quillvane::app
