// The window's view of recording: the capture controller behind a small interface, so that
// the window logic is tested with a fake and the real pipeline is chosen in one place.
#pragma once

#include <QObject>
#include <memory>
#include <vector>

namespace quillvane::app {

class TranscriptDocument;

class Recorder : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~Recorder() override = default;

  // The document that recording and imports write into (held weakly by the pipeline).
  virtual void setDocument(std::shared_ptr<TranscriptDocument> document) = 0;
  virtual void setCaptureFlags(bool systemAudio, bool microphone) = 0;
  // System-audio or microphone capture is on.
  virtual bool isRecordingEnabled() const = 0;
  virtual bool isRunning() const = 0;
  // Whether capture is possible at all (the audio server answers).
  virtual bool isAuthorized() = 0;
  // Start and stop may finish later; `runningChanged` reports the outcome.
  virtual void start() = 0;
  virtual void stop() = 0;
  // Transcribes imported 48 kHz mono samples like a recording.
  virtual void addImportedAudio(std::vector<float> samples) = 0;

 signals:
  void runningChanged(bool running);
  void failed(const QString& message);
};

}  // namespace quillvane::app
