// The recording blocks of a document laid end to end on one sample timeline, and the
// playback range on it.
//
// Every member function takes `recordingBlocksLock` for its whole duration: appends come from
// the capture pipeline's thread, playback reads from the audio output thread and range
// updates from the main thread. The line times used by playback are a copy kept here, so
// the audio thread never reads the document's lines.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "app/document/recording-block.h"
#include "app/document/timestamp.h"

namespace quillvane::app {

class RecordingTimeline {
 public:
  struct BlockPosition {
    std::size_t blockIndex = 0;
    std::int64_t offset = 0;  // samples into that block
    bool operator==(const BlockPosition&) const = default;
  };
  struct LineSpan {
    std::uint64_t id = 0;
    Timestamp startTime = 0.0;
    double duration = 0.0;
  };
  struct PlaybackChunk {
    std::vector<float> samples;  // empty once the end was reached earlier
    std::vector<std::uint64_t> lineIds;
    bool reachedEnd = false;
  };
  struct PlaybackRange {
    std::int64_t startOffset = 0;
    std::int64_t endOffset = 0;  // -1: the end of the last block
    std::int64_t currentOffset = 0;
    bool reachedEnd = false;
    bool operator==(const PlaybackRange&) const = default;
  };

  void appendRecordingBlock(Timestamp startTime);
  // Append to the last block; without any block the samples are dropped (with a log line).
  void appendMicAudio(std::span<const float> samples);
  void appendSystemAudio(std::span<const float> samples);

  // Copies share the samples (see AudioChannel), so this is cheap.
  std::vector<RecordingBlock> copyBlocks() const;
  void setBlocks(std::vector<RecordingBlock> blocks);
  std::size_t blockCount() const;
  std::optional<Timestamp> firstBlockStartTime() const;
  void setLineSpans(std::vector<LineSpan> spans);

  // Nothing when there is no block; an offset at or past the end gives the end of the last.
  std::optional<BlockPosition> blockPosition(std::int64_t offset) const;
  // The offset of a wall-clock time inside some block's span; 0 when none contains it.
  std::int64_t sampleOffset(Timestamp time) const;
  // Ids of the lines whose span contains the time at `offset`, in line order.
  std::vector<std::uint64_t> lineIdsAt(std::int64_t offset) const;

  // Restarts the range from the lines' time range unless `lineIds` equals the previous
  // selection. `start`/`end` are the selection's time range (absent when none of its lines
  // exist); an empty selection or an absent bound selects the whole recording.
  void updatePlaybackRange(const std::vector<std::uint64_t>& lineIds, std::optional<Timestamp> start,
                           std::optional<Timestamp> end);
  // Returns `count` mixed samples from the current offset (the shorter channel and the end of
  // the recording padded with zeros), the ids of the lines at the chunk's end, and whether
  // the range end was reached; the offset then stays, and later calls return no samples.
  PlaybackChunk readPlaybackSamples(std::uint32_t count);

  PlaybackRange playbackRange() const;
  void setPlaybackRange(const PlaybackRange& range);
  // The whole recording from its start: start 0, end -1, current 0.
  void resetPlaybackRange();
  // Back to the range's start after the end was reached.
  void rewindPlayback();
  std::vector<std::uint64_t> previousSelectedLineIds() const;

 private:
  std::optional<BlockPosition> blockPositionLocked(std::int64_t offset) const;
  std::int64_t sampleOffsetLocked(Timestamp time) const;
  std::vector<std::uint64_t> lineIdsAtLocked(std::int64_t offset) const;
  std::int64_t totalLengthLocked() const;

  mutable std::mutex recordingBlocksLock_;
  std::vector<RecordingBlock> recordingBlocks_;
  std::vector<LineSpan> lineSpans_;
  PlaybackRange range_;
  std::vector<std::uint64_t> previousSelectedLineIds_;
};

}  // namespace quillvane::app
