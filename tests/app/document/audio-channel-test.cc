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

  AudioChannel moved = std::move(channel);
  EXPECT_EQ(moved.size(), 10);
  EXPECT_EQ(channel.size(), 0);  // NOLINT(bugprone-use-after-move): a moved-from channel is empty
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
