/*
 * Holds the recorded blocks, the line spans and the playback state, and treats the blocks as one
 * continuous run of samples. An offset counts samples across blocks and leaves out the time gaps
 * between them; helpers convert between offsets, wall-clock times and line ids. Playback sets a
 * range, then reads chunks until one reports the end. One lock guards all of this state: public
 * methods take it, and those ending in Locked expect the caller to hold it already.
 */
#include "app/document/recording-timeline.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "app/document/app-log.h"

namespace quillvane::app {
namespace {

// The whole recording from its start.
constexpr RecordingTimeline::PlaybackRange kWholeRecording{0, -1, 0, false};

}  // namespace

void RecordingTimeline::appendRecordingBlock(Timestamp startTime) {
  std::lock_guard lock(recordingBlocksLock_);
  RecordingBlock block;
  block.startTime = startTime;
  recordingBlocks_.push_back(std::move(block));
}

void RecordingTimeline::appendMicAudio(std::span<const float> samples) {
  std::lock_guard lock(recordingBlocksLock_);
  // Samples go to the newest block, so appendRecordingBlock has to come first; until then they are
  // logged and dropped.
  if (recordingBlocks_.empty()) {
    logError("Microphone audio without a recording block: %zu samples dropped", samples.size());
    return;
  }
  recordingBlocks_.back().micAudio.append(samples);
}

void RecordingTimeline::appendSystemAudio(std::span<const float> samples) {
  std::lock_guard lock(recordingBlocksLock_);
  if (recordingBlocks_.empty()) {
    logError("System audio without a recording block: %zu samples dropped", samples.size());
    return;
  }
  recordingBlocks_.back().systemAudio.append(samples);
}

std::vector<RecordingBlock> RecordingTimeline::copyBlocks() const {
  std::lock_guard lock(recordingBlocksLock_);
  // The vector is copied while the lock is held, so blocks appended later do not appear in the
  // caller's result.
  return recordingBlocks_;
}

void RecordingTimeline::setBlocks(std::vector<RecordingBlock> blocks) {
  std::lock_guard lock(recordingBlocksLock_);
  recordingBlocks_ = std::move(blocks);
}

std::size_t RecordingTimeline::blockCount() const {
  std::lock_guard lock(recordingBlocksLock_);
  return recordingBlocks_.size();
}

std::optional<Timestamp> RecordingTimeline::firstBlockStartTime() const {
  std::lock_guard lock(recordingBlocksLock_);
  if (recordingBlocks_.empty()) return std::nullopt;
  return recordingBlocks_.front().startTime;
}

void RecordingTimeline::setLineSpans(std::vector<LineSpan> spans) {
  std::lock_guard lock(recordingBlocksLock_);
  lineSpans_ = std::move(spans);
}

std::optional<RecordingTimeline::BlockPosition> RecordingTimeline::blockPosition(std::int64_t offset) const {
  std::lock_guard lock(recordingBlocksLock_);
  return blockPositionLocked(offset);
}

std::int64_t RecordingTimeline::sampleOffset(Timestamp time) const {
  std::lock_guard lock(recordingBlocksLock_);
  return sampleOffsetLocked(time);
}

std::vector<std::uint64_t> RecordingTimeline::lineIdsAt(std::int64_t offset) const {
  std::lock_guard lock(recordingBlocksLock_);
  return lineIdsAtLocked(offset);
}

std::optional<RecordingTimeline::BlockPosition> RecordingTimeline::blockPositionLocked(std::int64_t offset) const {
  if (recordingBlocks_.empty()) return std::nullopt;
  std::int64_t before = 0;
  for (std::size_t i = 0; i < recordingBlocks_.size(); ++i) {
    const std::int64_t length = recordingBlocks_[i].length();
    // With blocks of 100 and 50 samples, offset 99 is in block 0, offset 100 is sample 0 of block
    // 1, and empty blocks are passed over.
    if (offset < before + length) return BlockPosition{i, offset - before};
    before += length;
  }
  // An offset at or past the total is held at one past the last sample, here block 1 with offset
  // 50.
  return BlockPosition{recordingBlocks_.size() - 1, recordingBlocks_.back().length()};
}

std::int64_t RecordingTimeline::sampleOffsetLocked(Timestamp time) const {
  std::int64_t before = 0;
  for (const RecordingBlock& block : recordingBlocks_) {
    // Take two blocks of 96000 samples, 2 seconds each, starting at times 0 and 10. Time 10.5
    // gives 96000 + 24000 = 120000. A time no block covers gives 0, the same as the start of the
    // first block.
    if (block.startTime <= time && time <= block.endTime()) {
      return before + static_cast<std::int64_t>((time - block.startTime) * RecordingBlock::kSampleRate);
    }
    before += block.length();
  }
  return 0;
}

std::vector<std::uint64_t> RecordingTimeline::lineIdsAtLocked(std::int64_t offset) const {
  const auto position = blockPositionLocked(offset);
  if (!position) return {};
  // The reverse conversion: in that example offset 120000 is sample 24000 of block 1, which is
  // time 10.5.
  const Timestamp time = recordingBlocks_[position->blockIndex].startTime +
                         static_cast<double>(position->offset) / RecordingBlock::kSampleRate;
  std::vector<std::uint64_t> ids;
  for (const LineSpan& line : lineSpans_) {
    // Both ends count, so where one line ends as the next starts, both ids are returned. Ids come
    // in the order of the spans.
    if (line.startTime <= time && time <= line.startTime + line.duration) ids.push_back(line.id);
  }
  return ids;
}

std::int64_t RecordingTimeline::totalLengthLocked() const {
  std::int64_t total = 0;
  for (const RecordingBlock& block : recordingBlocks_) total += block.length();
  return total;
}

void RecordingTimeline::updatePlaybackRange(const std::vector<std::uint64_t>& lineIds, std::optional<Timestamp> start,
                                            std::optional<Timestamp> end) {
  std::lock_guard lock(recordingBlocksLock_);
  // A repeated call with the same selection must not restart playback, so the range and its
  // position are left alone.
  if (lineIds == previousSelectedLineIds_) return;
  previousSelectedLineIds_ = lineIds;
  if (lineIds.empty() || !start || !end) {
    range_ = kWholeRecording;
    return;
  }
  const std::int64_t startOffset = sampleOffsetLocked(*start);
  // Playback starts at the range's own beginning; startOffset is kept apart so that rewindPlayback
  // can return to it.
  range_ = PlaybackRange{startOffset, sampleOffsetLocked(*end), startOffset, false};
}

RecordingTimeline::PlaybackChunk RecordingTimeline::readPlaybackSamples(std::uint32_t count) {
  std::lock_guard lock(recordingBlocksLock_);
  // Once the end is reached, reads give empty chunks until the playback range is replaced, reset
  // or rewound.
  if (range_.reachedEnd) return PlaybackChunk{{}, {}, true};
  const auto first = blockPositionLocked(range_.currentOffset);
  // This position is exclusive. With blocks of 100 and 50, reading 40 from offset 80 mixes samples
  // 80 to 99 of block 0 and 0 to 19 of block 1. Reading 40 from 60 ends at sample 0 of block 1,
  // which adds nothing from it.
  const auto last = blockPositionLocked(range_.currentOffset + count);
  if (!first || !last) {  // nothing recorded: nothing to play
    range_.reachedEnd = true;
    return PlaybackChunk{{}, {}, true};
  }
  // Each block's stretch is mixed on its own, its shorter channel padded with zeros, so
  // that channels of different lengths stay aligned across block boundaries.
  std::vector<float> samples;
  samples.reserve(count);
  std::int64_t position = range_.currentOffset;
  for (std::size_t k = first->blockIndex; k <= last->blockIndex; ++k) {
    const RecordingBlock& block = recordingBlocks_[k];
    const std::int64_t from = k == first->blockIndex ? first->offset : 0;
    const std::int64_t to = k == last->blockIndex ? last->offset : block.length();
    block.appendMix(from, to, samples);
    // Counts the samples really mixed, which are fewer than `count` when the recording runs out.
    position += to - from;
  }
  // An end of -1 stands for the end of the recording. The total is computed anew on each read, so
  // samples recorded during playback are included.
  const std::int64_t end = range_.endOffset == -1 ? totalLengthLocked() : range_.endOffset;
  // The end is tested after mixing, and the chunk is not cut there: with an end of 100 and chunks
  // of 64, the second chunk runs to 128 if samples exist and reports the end.
  range_.reachedEnd = position >= end;
  // Fills the chunk with silence, so its size is `count` even when the recording ends inside it.
  samples.resize(count, 0.0f);
  // The line ids belong to the position just after the chunk's mixed samples, not to its start.
  PlaybackChunk chunk{std::move(samples), lineIdsAtLocked(position), range_.reachedEnd};
  if (!range_.reachedEnd) range_.currentOffset += count;
  return chunk;
}

RecordingTimeline::PlaybackRange RecordingTimeline::playbackRange() const {
  std::lock_guard lock(recordingBlocksLock_);
  return range_;
}

void RecordingTimeline::setPlaybackRange(const PlaybackRange& range) {
  std::lock_guard lock(recordingBlocksLock_);
  range_ = range;
}

void RecordingTimeline::resetPlaybackRange() {
  std::lock_guard lock(recordingBlocksLock_);
  range_ = kWholeRecording;
}

void RecordingTimeline::rewindPlayback() {
  std::lock_guard lock(recordingBlocksLock_);
  // The bounds stay as they are, so the same stretch plays again.
  range_.currentOffset = range_.startOffset;
  range_.reachedEnd = false;
}

std::vector<std::uint64_t> RecordingTimeline::previousSelectedLineIds() const {
  std::lock_guard lock(recordingBlocksLock_);
  return previousSelectedLineIds_;
}

}  // namespace quillvane::app
