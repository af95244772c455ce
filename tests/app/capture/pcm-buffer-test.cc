/*
 * Checks how PCM buffers are joined and how the queue that carries them ends. The concatenation
 * tests give each input its own values and read the merged planes back, so a wrong order or a
 * wrong plane shows up. The queue test does its pushes, finishes and pops on one thread, which
 * makes their order certain.
 */
#include "app/capture/pcm-buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/capture/pcm-buffer-queue.h"
#include "tests/app/capture/capture-fakes.h"

namespace quillvane::app {
namespace {

TEST(PcmBuffer, ConcatenationCopiesEveryPlaneInOrder) {
  const PcmFormat stereo{SampleFormat::float32, 48000.0, 2, false};
  PcmBuffer first = test::filledBuffer(stereo, 3, 1.0f);
  PcmBuffer second = test::filledBuffer(stereo, 2, 2.0f);
  // Marks the last frame of the second plane alone: copying plane 0 twice would give 2 there
  // instead of 9.
  second.floatChannelData(1)[1] = 9.0f;
  auto merged = concatenateBuffers(first, second);
  ASSERT_TRUE(merged);
  EXPECT_EQ(merged->frameLength(), 5u);
  EXPECT_THAT(std::vector<float>(merged->floatChannelData(1), merged->floatChannelData(1) + 5),
              ::testing::ElementsAre(1, 1, 1, 2, 9));
  const PcmFormat mono16{SampleFormat::int16, 24000.0, 1, false};
  auto mic = concatenateBuffers(test::filledBuffer(mono16, 1, 0.5f), test::filledBuffer(mono16, 1, -0.5f));
  ASSERT_TRUE(mic);
  // 0.5 * 32768 is exactly 16384, so the integers compare without a tolerance.
  EXPECT_THAT(std::vector<std::int16_t>(mic->int16ChannelData(0), mic->int16ChannelData(0) + 2),
              ::testing::ElementsAre(16384, -16384));
}

TEST(PcmBuffer, ConcatenationRefusesALaterBufferOfAnotherLayout) {
  const PcmFormat stereo{SampleFormat::float32, 48000.0, 2, false};
  const PcmFormat mono{SampleFormat::float32, 48000.0, 1, false};
  EXPECT_FALSE(concatenateBuffers(test::filledBuffer(stereo, 2, 1.0f), test::filledBuffer(mono, 2, 1.0f)));
  // Built by hand because filledBuffer writes samples only as int16 or float.
  const PcmFormat doubles{SampleFormat::float64, 48000.0, 1, false};
  PcmBuffer one = *PcmBuffer::make(doubles, 1);
  one.setFrameLength(1);
  auto other = concatenateBuffers(one, one);
  ASSERT_TRUE(other);  // unsupported sample type: the right length, not copied
  EXPECT_EQ(other->frameLength(), 2u);
}

TEST(PcmBufferQueue, DeliversQueuedBuffersThenEndsWithTheReason) {
  PcmBufferQueue queue;
  queue.push(*PcmBuffer::make(PcmFormat::documentFormat(), 4));
  queue.finish("gone");
  queue.push(*PcmBuffer::make(PcmFormat::documentFormat(), 4));  // after the end: dropped
  queue.finish("second reason is ignored");
  // The buffer queued before finish() still comes out; the one pushed after it does not.
  EXPECT_TRUE(queue.pop());
  EXPECT_FALSE(queue.pop());
  EXPECT_EQ(queue.failureReason(), "gone");
}

}  // namespace
}  // namespace quillvane::app
