// The document's cross-thread paths together: the pipeline appending audio, the audio
// output reading playback chunks, the main thread changing lines and refreshing the
// snapshot, and the save thread reading the snapshot's audio. Meant for ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/document/transcript-document.h"

namespace quillvane::app {
namespace {

TEST(TranscriptDocumentConcurrency, AudioPlaybackAndSnapshotsOnTheirOwnThreads) {
  TranscriptDocument document;
  document.appendRecordingBlock(790000000.0);
  document.recording().resetPlaybackRange();
  std::atomic<bool> done{false};

  std::thread pipeline([&] {
    const std::vector<float> buffer(480, 0.125f);
    for (int i = 0; i < 3000; ++i) {
      document.appendMicAudio(buffer);
      if (i % 2 == 0) document.appendSystemAudio(buffer);
    }
    done = true;
  });
  std::thread player([&] {
    while (!done) {
      const auto chunk = document.readPlaybackSamples(256);
      if (chunk.reachedEnd) document.recording().rewindPlayback();
    }
  });
  std::thread saver([&] {
    std::int64_t lastLength = 0;
    while (!done) {
      const DocumentData snapshot = document.snapshot();
      for (const RecordingBlock& block : *snapshot.recordingBlocksWithAudio) {
        float sum = 0.0f;
        block.micAudio.forEachChunk([&](std::span<const float> samples) {
          for (float sample : samples) sum += sample;
        });
        EXPECT_GE(block.micAudio.size(), lastLength);
        lastLength = block.micAudio.size();
        EXPECT_FLOAT_EQ(sum, 0.125f * static_cast<float>(block.micAudio.size()));
      }
    }
  });
  for (std::uint64_t id = 1; !done; ++id) {
    document.addLine(
        TranscriptLine{id, "line\n", 790000000.0 + static_cast<double>(id) * 0.01, 0.5, false, 0, Source::systemAudio});
  }
  pipeline.join();
  player.join();
  saver.join();
  document.updateSnapshot();
  const auto blocks = document.snapshot().recordingBlocksWithAudio;
  EXPECT_EQ((*blocks)[0].micAudio.size(), 3000 * 480);
  EXPECT_EQ((*blocks)[0].systemAudio.size(), 1500 * 480);
}

}  // namespace
}  // namespace quillvane::app
