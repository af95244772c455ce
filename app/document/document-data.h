// The snapshot of a document that saving writes, and the decoded form of a saved file.
#pragma once

#include <optional>
#include <vector>

#include "app/document/attributed-text.h"
#include "app/document/recording-block.h"
#include "app/document/timestamp.h"
#include "app/document/transcript-line-range.h"
#include "app/document/transcript-line.h"

namespace quillvane::app {

struct DocumentData {
  static constexpr int kCurrentVersion = 2;

  std::vector<TranscriptLine> lines;
  // Block descriptions: empty in a snapshot, filled while writing.
  std::vector<RecordingBlock::CodableBlock> recordingBlocks;
  std::optional<Timestamp> sessionStartTime;
  std::optional<Timestamp> sessionEndTime;
  int version = kCurrentVersion;
  // The blocks with their samples, carried from the document to the writer; not persisted,
  // and absent after decoding.
  std::optional<std::vector<RecordingBlock>> recordingBlocksWithAudio;
  AttributedText attributedText;
  std::vector<TranscriptLineRange> lineRanges;
};

}  // namespace quillvane::app
