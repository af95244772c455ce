// Decodes bytes of a Windows/ANSI code page (as named by RTF's \ansicpgN) to UTF-16.
// Code page 1252, by far the most common, is decoded here; others by the system's converters.
#pragma once

#include <QStringDecoder>
#include <string>
#include <string_view>

namespace quillvane::app {

class CodePageDecoder {
 public:
  // Code pages that the system's converters do not know decode as Latin-1.
  explicit CodePageDecoder(int codePage = 1252);

  int codePage() const { return codePage_; }
  // Each call is independent: a sequence cut off at the end becomes U+FFFD.
  std::u16string decode(std::string_view bytes);

 private:
  int codePage_;
  QStringDecoder decoder_;  // unused for code page 1252
};

}  // namespace quillvane::app
