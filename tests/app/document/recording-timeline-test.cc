/*
 * Checks a timeline that lays recorded blocks end to end and counts in samples at 48 kHz, leaving
 * out the wall-clock gaps between them. Audio goes to the block appended last, and a block is as
 * long as its longer channel. Offsets map to blocks and to the lines spoken then, and wall-clock
 * times map back to offsets. Playback reads mixed chunks from a range that keeps its own position,
 * so the order of reads, resets and selections matters.
 */
#include "app/document/recording-timeline.h"

#include <gtest/gtest.h>

#include <memory>
#include <numeric>

namespace quillvane::app {
namespace {

constexpr Timestamp kFirstBlock = 750000000.0;
// Starts 100 seconds after the first block, while the blocks last a few milliseconds, so nearly
// all the time between them is a gap.
constexpr Timestamp kSecondBlock = 750000100.0;

std::vector<float> constant(std::size_t count, float value) { return std::vector<float>(count, value); }

// The middle of sample `samples` of a block, safe from rounding when truncated to an offset.
Timestamp at(Timestamp blockStart, double samples) { return blockStart + (samples + 0.5) / 48000.0; }

// Blocks of 100 and 50 samples.
std::unique_ptr<RecordingTimeline> twoBlocks() {
  // One block has only mic audio and the other only system audio, so either channel alone must
  // give a block its length. The differing values show which block a sample came from. Together
  // they take offsets 0 to 150.
  auto timeline = std::make_unique<RecordingTimeline>();
  timeline->appendRecordingBlock(kFirstBlock);
  timeline->appendMicAudio(constant(100, 0.25f));
  timeline->appendRecordingBlock(kSecondBlock);
  timeline->appendSystemAudio(constant(50, 0.5f));
  return timeline;
}

// One block of these channels, played from its start.
std::unique_ptr<RecordingTimeline> oneBlock(const std::vector<float>& mic, const std::vector<float>& system = {}) {
  auto timeline = std::make_unique<RecordingTimeline>();
  // The block must come first, since audio appended without one is dropped.
  timeline->appendRecordingBlock(kFirstBlock);
  timeline->appendMicAudio(mic);
  timeline->appendSystemAudio(system);
  timeline->resetPlaybackRange();
  return timeline;
}

// Pairs an offset on the whole timeline with the block it falls in and the offset inside that
// block.
struct PositionCase {
  std::int64_t offset;
  std::size_t block;
  std::int64_t inBlock;
};

void PrintTo(const PositionCase& c, std::ostream* out) {
  *out << "offset " << c.offset << " -> block " << c.block << " at " << c.inBlock;
}

class RecordingTimelineBlockPosition : public ::testing::TestWithParam<PositionCase> {};

TEST_P(RecordingTimelineBlockPosition, MapsTimelineOffsetsToBlocks) {
  const auto position = twoBlocks()->blockPosition(GetParam().offset);
  ASSERT_TRUE(position);
  EXPECT_EQ(*position, (RecordingTimeline::BlockPosition{GetParam().block, GetParam().inBlock}));
}

// The first block ends before 100, so 99 is its last sample and 100 is sample 0 of the next.
// Offsets at or past the total of 150 are held at the end of the last block, 50, which is one past
// its last sample.
INSTANTIATE_TEST_SUITE_P(Cases, RecordingTimelineBlockPosition,
                         ::testing::Values(PositionCase{0, 0, 0}, PositionCase{99, 0, 99}, PositionCase{100, 1, 0},
                                           PositionCase{149, 1, 49}, PositionCase{150, 1, 50},
                                           PositionCase{500, 1, 50}),
                         [](const auto& info) { return "Offset" + std::to_string(info.param.offset); });

TEST(RecordingTimeline, EmptyBlocksTakeNoPlaceOnTheTimeline) {
  RecordingTimeline timeline;
  EXPECT_FALSE(timeline.blockPosition(0));
  timeline.appendRecordingBlock(kFirstBlock);
  timeline.appendRecordingBlock(kSecondBlock);
  timeline.appendMicAudio(constant(10, 1.0f));
  // The first block has no samples, so offset 0 already belongs to the second one.
  EXPECT_EQ(*timeline.blockPosition(0), (RecordingTimeline::BlockPosition{1, 0}));
}

TEST(RecordingTimeline, SampleOffsetOfWallClockTimes) {
  const auto timeline = twoBlocks();
  EXPECT_EQ(timeline->sampleOffset(kFirstBlock), 0);
  EXPECT_EQ(timeline->sampleOffset(at(kFirstBlock, 50)), 50);
  // 100 samples of the first block plus 10 in the second; the gap of 100 seconds does not count.
  EXPECT_EQ(timeline->sampleOffset(at(kSecondBlock, 10)), 110);
  // Times outside all blocks give 0, the same as the start of the first block, so callers cannot
  // tell the two apart by the result.
  EXPECT_EQ(timeline->sampleOffset(kFirstBlock + 50.0), 0);  // in the gap between blocks
  EXPECT_EQ(timeline->sampleOffset(kFirstBlock - 1.0), 0);
  EXPECT_EQ(timeline->sampleOffset(at(kSecondBlock, 60)), 0);  // after the last sample

  // A block's end is inside its span: 375 samples last exactly 1/128 s.
  RecordingTimeline exact;
  // 375 / 48000 is exactly 1/128, which a double holds without rounding even when added to the
  // block start, so this hits the end itself and not a point near it.
  exact.appendRecordingBlock(kFirstBlock);
  exact.appendSystemAudio(constant(375, 0.0f));
  EXPECT_EQ(exact.sampleOffset(kFirstBlock + 1.0 / 128.0), 375);
}

TEST(RecordingTimeline, LineIdsAtAnOffsetComeFromLineTimes) {
  auto timeline = twoBlocks();
  timeline->setLineSpans(
      {{1, kFirstBlock, 60.0 / 48000.0}, {2, kFirstBlock + 40.0 / 48000.0, 100.0 / 48000.0}, {3, kSecondBlock, 1.0}});
  EXPECT_EQ(timeline->lineIdsAt(50), (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(timeline->lineIdsAt(99), (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(timeline->lineIdsAt(120), (std::vector<std::uint64_t>{3}));
}

TEST(RecordingTimeline, PlaybackPadsTheShorterChannel) {
  const auto timeline = oneBlock(constant(100, 0.25f), constant(40, 0.5f));
  const auto chunk = timeline->readPlaybackSamples(100);
  ASSERT_EQ(chunk.samples.size(), 100u);
  // Channels are mixed by adding: 0.25 + 0.5 = 0.75. After sample 39 the system channel has ended
  // and counts as silence. These values are exact in binary, so plain equality is enough.
  EXPECT_EQ(chunk.samples[0], 0.75f);
  EXPECT_EQ(chunk.samples[39], 0.75f);
  EXPECT_EQ(chunk.samples[40], 0.25f);
  EXPECT_EQ(chunk.samples[99], 0.25f);
  EXPECT_TRUE(chunk.reachedEnd);
}

TEST(RecordingTimeline, ReadingPastTheEndPadsWithZerosAndThenStops) {
  const auto timeline = oneBlock(constant(300, 0.1f));
  // The chunk keeps the requested size: 300 recorded samples, then 212 zeros.
  const auto last = timeline->readPlaybackSamples(512);
  ASSERT_EQ(last.samples.size(), 512u);
  EXPECT_EQ(last.samples[299], 0.1f);
  EXPECT_EQ(last.samples[300], 0.0f);
  EXPECT_EQ(last.samples[511], 0.0f);
  EXPECT_TRUE(last.reachedEnd);
  EXPECT_EQ(timeline->playbackRange().currentOffset, 0);  // the last chunk does not advance

  // The position is still 0, so it is the remembered end that makes this read empty. Without it
  // the same audio would play again.
  const auto after = timeline->readPlaybackSamples(512);
  EXPECT_TRUE(after.samples.empty());
  EXPECT_TRUE(after.lineIds.empty());
  EXPECT_TRUE(after.reachedEnd);

  // Rewinding clears the end, and samples can be read again.
  timeline->rewindPlayback();
  EXPECT_EQ(timeline->readPlaybackSamples(100).samples.size(), 100u);
}

TEST(RecordingTimeline, PlaybackCrossesBlocksAndReportsLinesAtTheChunkEnd) {
  auto timeline = twoBlocks();
  timeline->setLineSpans({{1, kFirstBlock, 30.0 / 48000.0}, {2, kSecondBlock, 1.0}});
  timeline->resetPlaybackRange();
  const auto first = timeline->readPlaybackSamples(20);
  EXPECT_EQ(first.lineIds, (std::vector<std::uint64_t>{1}));
  EXPECT_FALSE(first.reachedEnd);
  const auto second = timeline->readPlaybackSamples(100);  // 20..120: both blocks
  // The chunk starts at 20, so index 79 is offset 99, the last sample of the first block, and
  // index 80 is offset 100, the first of the second.
  EXPECT_EQ(second.samples[79], 0.25f);
  EXPECT_EQ(second.samples[80], 0.5f);
  EXPECT_EQ(second.lineIds, (std::vector<std::uint64_t>{2}));
  // Offset 120 is still short of the 150 recorded samples.
  EXPECT_FALSE(second.reachedEnd);
  EXPECT_EQ(timeline->playbackRange().currentOffset, 120);
}

TEST(RecordingTimeline, RangeRestartsOnlyForANewSelection) {
  auto timeline = twoBlocks();
  const std::vector<std::uint64_t> selection = {4};
  timeline->updatePlaybackRange(selection, at(kFirstBlock, 10), at(kFirstBlock, 60));
  // The fields are start, end, current position and whether the end was reached; both times have
  // been turned into offsets.
  EXPECT_EQ(timeline->playbackRange(), (RecordingTimeline::PlaybackRange{10, 60, 10, false}));
  timeline->readPlaybackSamples(20);
  EXPECT_EQ(timeline->playbackRange().currentOffset, 30);

  // The ids alone decide whether the selection is new. The changed times are ignored, so pausing
  // and resuming the same selection goes on from 30.
  timeline->updatePlaybackRange(selection, kFirstBlock, kFirstBlock);  // same ids: continue
  EXPECT_EQ(timeline->playbackRange().currentOffset, 30);

  // 30 + 40 = 70 passes the end of the range at 60, though the timeline itself goes on to 150.
  const auto last = timeline->readPlaybackSamples(40);  // reaches offset 70 >= 60
  EXPECT_TRUE(last.reachedEnd);

  timeline->updatePlaybackRange({4, 5}, std::nullopt, std::nullopt);  // no such lines: everything
  // Without times the range starts at 0, and the end of -1 stands for the end of the timeline. The
  // new ids also clear the end reached just before.
  EXPECT_EQ(timeline->playbackRange(), (RecordingTimeline::PlaybackRange{0, -1, 0, false}));
  timeline->updatePlaybackRange({}, std::nullopt, std::nullopt);
  // An empty selection is remembered like any other, replacing {4, 5}.
  EXPECT_EQ(timeline->previousSelectedLineIds(), std::vector<std::uint64_t>{});
}

TEST(RecordingTimeline, NothingRecordedPlaysNothing) {
  RecordingTimeline timeline;
  timeline.appendMicAudio(constant(10, 1.0f));  // no block: dropped
  timeline.resetPlaybackRange();
  const auto chunk = timeline.readPlaybackSamples(64);
  // Zeros pad only a chunk that has some audio; with none, the result is empty and not 64 zeros.
  EXPECT_TRUE(chunk.samples.empty());
  EXPECT_TRUE(chunk.reachedEnd);
  EXPECT_EQ(timeline.blockCount(), 0u);
}

}  // namespace
}  // namespace quillvane::app
