/*
 * Turns transcript lines into numbered SubRip cues, with times shifted so that the base time
 * becomes zero. The export builds the whole caption string in memory before handing it to the
 * durable file writer.
 */
#include "app/document/caption-exporter.h"

#include <algorithm>

#include "app/document/document-error.h"
#include "app/document/durable-file.h"
#include "app/document/subrip-time.h"

namespace quillvane::app {

std::string CaptionExporter::formatTime(double seconds) { return formatSubRipTime(seconds); }

std::string CaptionExporter::makeCaptions(const std::vector<TranscriptLine>& lines, Timestamp baseTime) {
  std::string captions;
  int counter = 1;
  for (const TranscriptLine& line : lines) {
    if (line.id == 0 || line.text.empty()) continue;
    // Only the start is clamped: with a base time of 100, a line from 98 to 103 gives 00:00:00,000
    // --> 00:00:03,000.
    const Timestamp start = std::max(baseTime, line.startTime);
    const Timestamp end = line.endTime();
    captions += std::to_string(counter) + "\n" + formatTime(start - baseTime) + " --> " + formatTime(end - baseTime) +
                "\n" + line.text + "\n";
    // Counts only the cues written, so skipped lines leave no gap in the numbering.
    ++counter;
  }
  return captions;
}

void CaptionExporter::exportCaptions(const std::vector<TranscriptLine>& lines, std::optional<Timestamp> baseTime,
                                     const std::filesystem::path& destination) {
  if (!baseTime) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "No audio recorded: no caption times");
  }
  DurableFile::writeAtomically(destination, makeCaptions(lines, *baseTime));
}

}  // namespace quillvane::app
