/*
 * Moves line ids between a text's metadata attribute and a separate list of ranges. Extraction
 * keeps a run's id but not its edited mark, so apply has to take that mark from the text it is
 * given.
 */
#include "app/document/line-ranges.h"

#include <algorithm>

namespace quillvane::app {

std::vector<TranscriptLineRange> LineRanges::extract(const AttributedText& text) {
  std::vector<TranscriptLineRange> ranges;
  for (const AttributedText::MetadataRun& run : text.lineMetadataRuns()) {
    if (run.metadata) ranges.push_back(TranscriptLineRange{run.range, run.metadata->lineId});
  }
  return ranges;
}

AttributedText LineRanges::apply(AttributedText text, const std::vector<TranscriptLineRange>& ranges) {
  for (const TranscriptLineRange& lineRange : ranges) {
    const TextRange range = lineRange.range;
    if (range.location < 0 || range.length <= 0 || range.location >= text.length()) continue;
    // In a text of 10, a range of 5 at location 8 is cut to 2. Subtracting avoids the overflow
    // location + length could cause.
    const std::int64_t length = std::min(range.length, text.length() - range.location);
    text.modifyAttributes(TextRange{range.location, length}, [&lineRange](TextAttributes& a) {
      const bool edited = a.lineMetadata && a.lineMetadata->lineId == lineRange.lineId && a.lineMetadata->userEdited;
      a.lineMetadata = TranscriptLineMetadata{lineRange.lineId, edited};
    });
  }
  return text;
}

}  // namespace quillvane::app
