/*
 * Plays a document through a pull-model output. play() starts the output, whose thread then calls
 * render() for each block; render() copies samples from the document and pads with silence. Line
 * changes and the end of the range are posted as queued calls, so their signals fire on the
 * player's thread. Reaching the end does not stop the output by itself.
 */
#include "app/playback/audio-player.h"

#include <QPointer>
#include <algorithm>
#include <stdexcept>

#include "app/document/transcript-document.h"

namespace quillvane::app {

AudioPlayer::AudioPlayer(std::unique_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent), output_(std::move(output)) {}

// Ends rendering before the members that render() uses are destroyed.
AudioPlayer::~AudioPlayer() { output_->stop(); }

void AudioPlayer::play() {
  hasSentEndEvent_ = false;
  // Announced before the output starts, so a failed start emits true, then false, then the error.
  setPlaying(true);
  try {
    output_->start([this](std::span<float> frames) { render(frames); });
  } catch (const std::exception& error) {
    setPlaying(false);
    emit playbackError(QString::fromUtf8(error.what()));
  }
}

void AudioPlayer::stop() {
  output_->stop();
  setPlaying(false);
}

void AudioPlayer::setPlaying(bool playing) {
  if (isPlaying_ == playing) return;
  isPlaying_ = playing;
  emit isPlayingChanged(playing);
}

void AudioPlayer::render(std::span<float> frames) {
  if (document_ == nullptr) {
    std::fill(frames.begin(), frames.end(), 0.0f);
    return;
  }
  RecordingTimeline::PlaybackChunk chunk = document_->readPlaybackSamples(static_cast<std::uint32_t>(frames.size()));
  const std::size_t copied = std::min(chunk.samples.size(), frames.size());
  std::copy_n(chunk.samples.begin(), copied, frames.begin());
  // If 480 frames are asked for and 300 arrive, the last 180 become silence instead of stale data.
  std::fill(frames.begin() + static_cast<std::ptrdiff_t>(copied), frames.end(), 0.0f);

  // Posted to the main thread; dropped if the player is gone by then.
  QPointer<AudioPlayer> self(this);
  if (chunk.lineIds != currentLineIds_) {
    std::vector<std::uint64_t> oldIds = std::exchange(currentLineIds_, chunk.lineIds);
    QMetaObject::invokeMethod(
        this,
        [self, oldIds = std::move(oldIds), newIds = chunk.lineIds] {
          if (self) emit self->playbackLineIdsUpdated(oldIds, newIds);
        },
        Qt::QueuedConnection);
  }
  // Later blocks may report the end again; the exchange lets one event through per play().
  if (chunk.reachedEnd && !hasSentEndEvent_.exchange(true)) {
    QMetaObject::invokeMethod(
        this,
        [self] {
          if (self) emit self->playbackReachedEnd();
        },
        Qt::QueuedConnection);
  }
}

}  // namespace quillvane::app
