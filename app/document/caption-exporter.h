// Captions in SubRip form.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/document/timestamp.h"
#include "app/document/transcript-line.h"

namespace quillvane::app {

class CaptionExporter {
 public:
  // "HH:MM:SS,mmm" for seconds since the base time, rounded to the millisecond (see
  // formatSubRipTime); times before the base time show as 0.
  static std::string formatTime(double seconds);

  // One cue per line with text, numbered from 1; the leading line (id 0) and lines with
  // empty text are skipped. A cue starts no earlier than `baseTime`.
  static std::string makeCaptions(const std::vector<TranscriptLine>& lines, Timestamp baseTime);

  // Writes the captions to `destination` as UTF-8, atomically. Throws DocumentError
  // (fileWriteUnknown) when there is no base time (nothing recorded) or the write fails.
  static void exportCaptions(const std::vector<TranscriptLine>& lines, std::optional<Timestamp> baseTime,
                             const std::filesystem::path& destination);
};

}  // namespace quillvane::app
