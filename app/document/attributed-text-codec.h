// The lossless serialisation of attributed text (the package's text archive and the editor's
// clipboard format).
//
// The archive is a JSON object:
//   {"$archive": "org.quillvane.Quillvane.attributedText", "version": 1, "text": "<UTF-8>",
//    "runs": [{"length": <UTF-16 units>, "fontFamily": "...", "fontSize": 13.0,
//              "bold": true, "italic": true, "underline": true, "strikethrough": true,
//              "foregroundColor": "#RRGGBBAA", "backgroundColor": "#RRGGBBAA",
//              "org.quillvane.Quillvane.transcriptLineMetadata": {"lineId": 7, "userEdited": false}}]}
// Absent keys mean absent (or false) attributes; unknown keys are ignored when reading.
// Text that holds unpaired UTF-16 surrogates keeps its length, with U+FFFD in their place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "app/document/attributed-text.h"

namespace quillvane::app {

class AttributedTextCodec {
 public:
  static constexpr int kVersion = 1;

  static std::string encode(const AttributedText& text);
  // Nothing when the bytes are not an archive of this kind (callers may then try RTF).
  static std::optional<AttributedText> decode(std::string_view bytes);
};

}  // namespace quillvane::app
