// Imports media files one after another off the main thread: each is decoded to 48 kHz
// mono float, then handed on (`imported`) or reported with the alert text for its failure.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <deque>
#include <filesystem>
#include <memory>
#include <thread>
#include <vector>

#include "app/platform/ffmpeg-audio-decoder.h"

namespace quillvane::app {

class MediaImport : public QObject {
  Q_OBJECT

 public:
  explicit MediaImport(QObject* parent = nullptr);
  ~MediaImport() override;

  void enqueue(const std::vector<std::filesystem::path>& files);
  // Cancels the file being decoded and drops the queue.
  void cancel();
  bool isBusy() const { return worker_.joinable(); }

  // The alert text for a failed decode of the file named `name` (empty for a cancel).
  static QString alertText(const DecodedAudio& result, const QString& name);

 signals:
  void started(const QString& name);
  void progress(double fraction);
  void imported(const QString& path, const std::vector<float>& samples);
  void failed(const QString& alert);
  void idle();

 private:
  void startNext();
  void finish(const std::filesystem::path& file, const DecodedAudio& result);

  std::deque<std::filesystem::path> queue_;
  std::thread worker_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace quillvane::app
