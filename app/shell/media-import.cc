/*
 * Decodes queued media files one at a time on a worker thread and delivers each outcome on this
 * object's own thread. Queuing files starts the chain if no worker exists; each finished decode is
 * posted back, reported, and then starts the next file until the queue is empty. The thread handle
 * doubles as the busy flag, because it stays joinable until the posted result has been handled.
 */
#include "app/shell/media-import.h"

#include <QPointer>

namespace quillvane::app {

MediaImport::MediaImport(QObject* parent) : QObject(parent) {}

// The flag goes up before the join so that the decoder can stop early. The join cannot be left
// out: the worker uses this object's members, and destroying a joinable std::thread ends the
// process.
MediaImport::~MediaImport() {
  cancelled_ = true;
  if (worker_.joinable()) worker_.join();
}

void MediaImport::enqueue(const std::vector<std::filesystem::path>& files) {
  queue_.insert(queue_.end(), files.begin(), files.end());
  // A joinable worker is still decoding or has its result waiting in the event loop; either way
  // finish() will reach the new entries.
  if (!worker_.joinable()) startNext();
}

void MediaImport::cancel() {
  // The running decode still ends in finish(), which then finds an empty queue and leads to
  // `idle`.
  queue_.clear();
  cancelled_ = true;
}

QString MediaImport::alertText(const DecodedAudio& result, const QString& name) {
  const QString description = QString::fromStdString(result.description);
  switch (result.failure) {
    case DecodedAudio::Failure::none:
    case DecodedAudio::Failure::cancelled:
      return {};
    case DecodedAudio::Failure::noAudioTrack:
      return QStringLiteral("No audio tracks found in file: ") + name;
    case DecodedAudio::Failure::decoderUnavailable:
      return QStringLiteral("Failed to create export session for: ") + name;
    case DecodedAudio::Failure::readFailed:
      return QStringLiteral("Error reading audio file for %1: %2").arg(name, description);
    case DecodedAudio::Failure::decodeFailed:
      return QStringLiteral("Export failed for %1: %2").arg(name, description);
    case DecodedAudio::Failure::converterUnavailable:
      return QStringLiteral("Failed to create audio converter for ") + name;
    case DecodedAudio::Failure::conversionFailed:
      return QStringLiteral("Audio conversion error for %1: %2").arg(name, description);
  }
  return {};
}

void MediaImport::startNext() {
  // Assigning to a joinable std::thread would end the process, so the previous worker is joined
  // first. When called from finish(), that worker has already posted its result, so the wait is
  // short.
  if (worker_.joinable()) worker_.join();
  if (queue_.empty()) {
    // Emitted after the join, so a slot that asks isBusy() gets false.
    emit idle();
    return;
  }
  const std::filesystem::path file = queue_.front();
  queue_.pop_front();
  // Reset only once the old worker is gone; any earlier and a cancelled decode could carry on.
  cancelled_ = false;
  emit started(QString::fromStdString(file.filename().string()));
  QPointer<MediaImport> self(this);
  worker_ = std::thread([this, self, file] {
    DecodedAudio result = FfmpegAudioDecoder::decode(file, cancelled_, [this, self](double fraction) {
      // The decoder reports progress on the worker thread; the queued call moves the signal to the
      // thread this object lives in.
      QMetaObject::invokeMethod(
          this,
          [self, fraction] {
            if (self) emit self->progress(fraction);
          },
          Qt::QueuedConnection);
    });
    QMetaObject::invokeMethod(
        this,
        [self, file, result = std::move(result)] {
          if (self) self->finish(file, result);
        },
        Qt::QueuedConnection);
  });
}

void MediaImport::finish(const std::filesystem::path& file, const DecodedAudio& result) {
  const QString name = QString::fromStdString(file.filename().string());
  if (result.failure == DecodedAudio::Failure::none) {
    emit imported(QString::fromStdString(file.string()), result.samples);
  } else if (result.failure != DecodedAudio::Failure::cancelled) {
    // A cancelled file raises no alert, but the chain still moves on below.
    emit failed(alertText(result, name));
  }
  startNext();
}

}  // namespace quillvane::app
