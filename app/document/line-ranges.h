// Conversion between the line-metadata attribute of attributed text and line ranges.
#pragma once

#include <vector>

#include "app/document/attributed-text.h"
#include "app/document/transcript-line-range.h"

namespace quillvane::app {

class LineRanges {
 public:
  // One range per maximal run of equal line metadata, in text order; runs without metadata
  // are skipped.
  static std::vector<TranscriptLineRange> extract(const AttributedText& text);

  // Sets the metadata of every range's line over the range, unedited, except where the text
  // already marks that same line's text as edited by the user: that mark is kept, so that
  // provenance survives saving and reopening. Ranges reaching past the end of the text are
  // cut at its end; ranges starting past it are skipped.
  static AttributedText apply(AttributedText text, const std::vector<TranscriptLineRange>& ranges);
};

}  // namespace quillvane::app
