// Consolidates a document's lines: sorts them by start time, merges lines with the same id
// and drops microphone lines that echo system audio.
#pragma once

#include <vector>

#include "app/document/transcript-line.h"

namespace quillvane::app {

class LineNormalizer {
 public:
  // A microphone line is dropped when a system-audio line overlaps more than this fraction
  // of it.
  static constexpr double kEchoOverlapRatio = 0.3;

  static std::vector<TranscriptLine> normalize(std::vector<TranscriptLine> lines, bool echoCancellation);

  // Stable sort by start time; a later line with an id already seen has its text appended to
  // the earlier one (no separator) and is dropped.
  static std::vector<TranscriptLine> sortAndMerge(std::vector<TranscriptLine> lines);

  // Drops every microphone line M for which some system-audio line S with non-empty text and
  // another id overlaps M by more than kEchoOverlapRatio of M's duration. Lines stay in order.
  static std::vector<TranscriptLine> suppressEcho(std::vector<TranscriptLine> lines);

  // overlap(M, S) / M.duration, the overlap counted as 0 when negative; NaN for a line of
  // zero duration (which is therefore never dropped).
  static double echoRatio(const TranscriptLine& microphone, const TranscriptLine& system);
};

}  // namespace quillvane::app
