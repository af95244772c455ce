// Splits RTF bytes into groups, control words, control symbols, hex bytes and text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace quillvane::app {

struct RtfToken {
  enum class Kind {
    groupStart,     // {
    groupEnd,       // }
    controlWord,    // \word or \wordN ; `word` and optional `parameter`
    controlSymbol,  // \x for a non-letter x; `word` holds x ("\n" for a backslash-newline)
    hexByte,        // \'hh ; `byte`
    text,           // a stretch of plain bytes without line breaks; `text`
    end,            // no more input
  };
  Kind kind = Kind::end;
  std::string_view word;
  std::optional<std::int32_t> parameter;
  unsigned char byte = 0;
  std::string_view text;
};

class RtfTokenizer {
 public:
  explicit RtfTokenizer(std::string_view input) : input_(input) {}

  RtfToken next();
  // Skips raw bytes (the payload of \binN); stops at the end of the input.
  void skipBytes(std::int64_t count);
  std::size_t position() const { return pos_; }

 private:
  RtfToken readControl();

  std::string_view input_;
  std::size_t pos_ = 0;
};

}  // namespace quillvane::app
