// Reads RTF into attributed text: the text with fonts, sizes, bold, italic, underline,
// strikethrough and colours. Pictures, objects, fields' instructions, headers, footers,
// style sheets and document information are left out; a field contributes its result text.
#pragma once

#include <optional>
#include <string_view>

#include "app/document/attributed-text.h"

namespace quillvane::app {

class RtfReader {
 public:
  // Groups may nest this deep; deeper input is refused.
  static constexpr std::size_t kMaxGroupDepth = 512;

  // Nothing when the bytes do not start with "{\rtf" (after white space) or nest too deeply.
  // Unclosed groups at the end of the input are accepted.
  static std::optional<AttributedText> read(std::string_view rtf);
};

}  // namespace quillvane::app
