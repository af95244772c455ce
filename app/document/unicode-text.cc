/*
 * Converts text between UTF-8 and UTF-16, one code point at a time. The lenient and strict readers
 * share decodeUtf8 and differ in how they treat its failure: one inserts U+FFFD and goes on, the
 * other gives up the whole result. In the other direction, surrogate pairs are joined before the
 * code point is written as bytes.
 */
#include "app/document/unicode-text.h"

#include <cstdint>

namespace quillvane::app {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Decodes one code point at `pos`; advances `pos`. Nothing on an ill-formed sequence, in
// which case `pos` has moved past the offending lead byte only.
std::optional<char32_t> decodeUtf8(std::string_view s, std::size_t& pos) {
  const auto lead = static_cast<unsigned char>(s[pos++]);
  if (lead < 0x80) return lead;
  int extra = 0;
  char32_t value = 0;
  char32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  if (pos + extra > s.size()) return std::nullopt;
  for (int i = 0; i < extra; ++i) {
    if (!isContinuation(static_cast<unsigned char>(s[pos + i]))) return std::nullopt;
  }
  for (int i = 0; i < extra; ++i) value = (value << 6) | (static_cast<unsigned char>(s[pos + i]) & 0x3F);
  // The minimum rejects overlong forms: C0 80 decodes to 0, below the 0x80 that a two-byte
  // sequence must reach. Surrogate values and those above 0x10FFFF are not valid code points in
  // UTF-8 either.
  if (value < minimum || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return std::nullopt;
  }
  pos += extra;
  return value;
}

// Does no checking of its own; utf16ToUtf8 passes it joined pairs, U+FFFD or units outside the
// surrogate range.
void appendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

void appendCodePoint(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out += static_cast<char16_t>(cp);
  } else {
    // U+1F600 leaves 0xF600 here; its top ten bits (0x3D) give D83D and its low ten (0x200) give
    // DE00.
    cp -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (cp >> 10));
    out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

std::u16string utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: a sequence of one to three bytes yields one unit, four bytes yield two,
  // and a rejected byte yields one.
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    appendCodePoint(out, decodeUtf8(utf8, pos).value_or(kReplacement));
  }
  return out;
}

std::optional<std::u16string> strictUtf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const auto cp = decodeUtf8(utf8, pos);
    if (!cp) return std::nullopt;
    appendCodePoint(out, *cp);
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t unit = utf16[i];
    // The bound on i + 1 comes before the read of the next unit. A high surrogate without its
    // partner falls to the next branch, and the unit after it is then examined on its own.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      appendUtf8(out, 0x10000 + ((char32_t(unit) - 0xD800) << 10) + (utf16[i + 1] - 0xDC00));
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      appendUtf8(out, kReplacement);
    } else {
      appendUtf8(out, unit);
    }
  }
  return out;
}

}  // namespace quillvane::app
