// Conversions between UTF-8 and UTF-16 text.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillvane::app {

// Ill-formed sequences (and lone surrogates) become U+FFFD, one per offending code unit run,
// so the conversion never fails.
std::u16string utf8ToUtf16(std::string_view utf8);
std::string utf16ToUtf8(std::u16string_view utf16);

// Strict form: nothing when the input is not well-formed UTF-8.
std::optional<std::u16string> strictUtf8ToUtf16(std::string_view utf8);

// Appends one code point as UTF-16.
void appendCodePoint(std::u16string& out, char32_t codePoint);

}  // namespace quillvane::app
