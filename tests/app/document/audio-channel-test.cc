#include "app/document/audio-channel.h"

#include <gtest/gtest.h>

#include <numeric>

namespace quillvane::app {
namespace {

std::vector<float> ramp(std::size_t count, float start = 0.0f) {
  std::vector<float> samples(count);
  std::iota(samples.begin(), samples.end(), start);
  return samples;
}

TEST(AudioChannel, AppendsAcrossChunkBoundaries) {
  const auto samples = ramp(static_cast<std::size_t>(AudioChannel::kMaxChunkSamples) + 1000);
  AudioChannel channel;
  channel.append(std::span(samples).first(10));
  channel.append(std::span(samples).subspan(10));
  EXPECT_EQ(channel.size(), static_cast<std::int64_t>(samples.size()));
  EXPECT_EQ(channel.toVector(), samples);

  std::vector<float> middle;
  channel.copyRange(AudioChannel::kMaxChunkSamples - 2, AudioChannel::kMaxChunkSamples + 2, middle);
  EXPECT_EQ(middle, ramp(4, static_cast<float>(AudioChannel::kMaxChunkSamples - 2)));

  std::size_t visited = 0;
  channel.forEachChunk([&](std::span<const float> chunk) { visited += chunk.size(); });
  EXPECT_EQ(visited, samples.size());
}

TEST(AudioChannel, CopiesDoNotSeeLaterAppends) {
  AudioChannel channel(ramp(5));
  const AudioChannel snapshot = channel;
  channel.append(ramp(3, 5.0f));
  AudioChannel assigned;
  assigned = channel;
  channel.append(ramp(2, 8.0f));

  EXPECT_EQ(snapshot.toVector(), ramp(5));
  EXPECT_EQ(assigned.toVector(), ramp(8));
  EXPECT_EQ(channel.toVector(), ramp(10));

  // A copy that appends writes chunks of its own, never the room its original fills next.
  AudioChannel branch = channel;
  branch.append(ramp(3, 100.0f));
  channel.append(ramp(2, 10.0f));
  std::vector<float> branched = ramp(10);
  branched.insert(branched.end(), {100.0f, 101.0f, 102.0f});
  EXPECT_EQ(branch.toVector(), branched);
  EXPECT_EQ(channel.toVector(), ramp(12));

  AudioChannel moved = std::move(channel);
  EXPECT_EQ(moved.size(), 12);
  EXPECT_EQ(channel.size(), 0);  // NOLINT(bugprone-use-after-move): a moved-from channel is empty
  moved.append(ramp(1, 12.0f));
  EXPECT_EQ(moved.toVector(), ramp(13));
  EXPECT_EQ(snapshot.toVector(), ramp(5));
}

// Recorded as the pipeline records, in 10 ms appends with a snapshot copied at every line
// event, a channel holds its samples and at most one chunk's room more.
TEST(AudioChannel, HoldsItsSamplesAndLittleMoreWhenCopiedWhileRecording) {
  const auto buffer = ramp(480);
  AudioChannel channel;
  std::vector<AudioChannel> snapshots;
  for (int i = 0; i < 12000; ++i) {  // two minutes at 48 kHz
    channel.append(buffer);
    if (i % 50 == 0) snapshots.push_back(channel);
  }
  EXPECT_EQ(channel.size(), 12000 * 480);
  EXPECT_LE(channel.capacity(), channel.size() + AudioChannel::kMaxChunkSamples);
  std::vector<float> last;
  channel.copyRange(channel.size() - 480, channel.size(), last);
  EXPECT_EQ(last, buffer);
  EXPECT_EQ(snapshots[100].size(), 5000 * 480 + 480);
  EXPECT_EQ(snapshots[100].toVector(), [&] {
    std::vector<float> prefix;
    channel.copyRange(0, 5000 * 480 + 480, prefix);
    return prefix;
  }());
  // Opened from a file, a channel holds exactly its samples.
  EXPECT_EQ(AudioChannel(ramp(1000)).capacity(), 1000);
}

// Silence between audio reads back as zeros in place; audio appended after it, to the
// channel or to a second silent channel, never lands in the shared silent chunks.
TEST(AudioChannel, SilenceReadsAsZerosAndStaysSilent) {
  const std::int64_t chunk = AudioChannel::kMaxChunkSamples;
  AudioChannel channel;
  channel.append(ramp(5, 1.0f));
  channel.appendSilence(2 * chunk + 7);
  channel.append(ramp(3, 100.0f));
  AudioChannel other;
  other.appendSilence(chunk);
  other.append(ramp(2, 50.0f));

  std::vector<float> expected = ramp(5, 1.0f);
  expected.resize(static_cast<std::size_t>(2 * chunk + 12), 0.0f);
  const auto tail = ramp(3, 100.0f);
  expected.insert(expected.end(), tail.begin(), tail.end());
  EXPECT_EQ(channel.size(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(channel.toVector(), expected);
  std::vector<float> otherExpected(static_cast<std::size_t>(chunk), 0.0f);
  otherExpected.push_back(50.0f);
  otherExpected.push_back(51.0f);
  EXPECT_EQ(other.toVector(), otherExpected);
  EXPECT_EQ(channel.toVector(), expected);
}

TEST(AudioChannel, CopyRangeClipsToTheChannel) {
  const AudioChannel channel(ramp(10));
  std::vector<float> out = {-1.0f};
  channel.copyRange(8, 20, out);
  channel.copyRange(-5, 1, out);
  channel.copyRange(12, 15, out);
  channel.copyRange(6, 3, out);
  EXPECT_EQ(out, (std::vector<float>{-1.0f, 8.0f, 9.0f, 0.0f}));
}

}  // namespace
}  // namespace quillvane::app
