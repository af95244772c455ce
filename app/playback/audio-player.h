// Plays a document's recorded audio (microphone and system audio mixed) through an audio
// output, pulling samples from the document's playback range on the output's thread, and
// reports which lines are playing and when the range has been played out.
//
// Events are signals delivered on the main thread. The document must outlive playback:
// the window stops the player before its document goes away.
#pragma once

#include <QObject>
#include <atomic>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "app/playback/audio-output.h"

namespace quillvane::app {

class TranscriptDocument;

class AudioPlayer : public QObject {
  Q_OBJECT

 public:
  explicit AudioPlayer(std::unique_ptr<AudioOutput> output, QObject* parent = nullptr);
  ~AudioPlayer() override;

  void setDocument(TranscriptDocument* document) { document_ = document; }
  bool isPlaying() const { return isPlaying_; }

  // Starts the output; on failure the player stays stopped and `playbackError` is emitted.
  void play();
  // Stops the output; the document keeps its playback position, so play resumes.
  void stop();

  // The output's render callback (public for tests): fills `frames` from the document.
  void render(std::span<float> frames);

 signals:
  void isPlayingChanged(bool playing);
  void playbackLineIdsUpdated(const std::vector<std::uint64_t>& oldLineIds,
                              const std::vector<std::uint64_t>& newLineIds);
  void playbackReachedEnd();
  void playbackError(const QString& description);

 private:
  void setPlaying(bool playing);

  std::unique_ptr<AudioOutput> output_;
  TranscriptDocument* document_ = nullptr;
  bool isPlaying_ = false;
  // Written by the render thread only (and reset by play before the output starts).
  std::vector<std::uint64_t> currentLineIds_;
  std::atomic<bool> hasSentEndEvent_{false};
};

}  // namespace quillvane::app
