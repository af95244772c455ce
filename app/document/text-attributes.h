// The character attributes of attributed text: what the editor shows and the line metadata.
#pragma once

#include <optional>
#include <string>

#include "app/document/rgba-color.h"
#include "app/document/transcript-line-metadata.h"

namespace quillvane::app {

// Absent optional fields mean "the editor's default" (default font, default colours).
struct TextAttributes {
  std::optional<std::string> fontFamily;
  std::optional<double> fontSize;  // points
  bool bold = false;
  bool italic = false;
  bool underline = false;
  bool strikethrough = false;
  std::optional<RgbaColor> foregroundColor;
  std::optional<RgbaColor> backgroundColor;
  // The line-metadata attribute (named kLineMetadataAttributeName outside this model).
  std::optional<TranscriptLineMetadata> lineMetadata;

  bool operator==(const TextAttributes&) const = default;
};

}  // namespace quillvane::app
