// Writes attributed text as RTF (7-bit ASCII; other characters as \uN with a '?' fallback).
// Fonts, sizes, bold, italic, underline, strikethrough and opaque colours are kept; colour
// alpha and the line metadata are not representable and are left out.
#pragma once

#include <string>

#include "app/document/attributed-text.h"

namespace quillvane::app {

class RtfWriter {
 public:
  static std::string write(const AttributedText& text);
};

}  // namespace quillvane::app
