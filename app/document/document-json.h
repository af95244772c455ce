// The package's "transcript.json": document data as JSON.
//
// Ids are unsigned 64-bit JSON integers written and read exactly; times are JSON numbers
// (seconds since 2001-01-01 UTC); "attributedText" is Base64 of the attributed-text archive.
#pragma once

#include <string>
#include <string_view>

#include "app/document/document-data.h"

namespace quillvane::app {

class DocumentJson {
 public:
  // Writes lines, recordingBlocks (the block objects), the session times, version,
  // attributedText and lineRanges as given. Throws DocumentError (fileWriteUnknown) for a
  // time that is not a finite number.
  static std::string encode(const DocumentData& data);

  // Throws DocumentError (fileReadCorruptFile) when the JSON does not have the document's
  // form. The attributed text is read from its archive, else as RTF, else left empty; the
  // line ranges are returned as stored (not yet applied to the text).
  static DocumentData decode(std::string_view json);
};

}  // namespace quillvane::app
