// The recording control of one window: sets the pipeline up on first use (finding the model
// and initialising transcription) and starts and stops a recording session — the document's
// session, transcription and the system-audio capture together.
//
// Main thread only. Audio only: this platform has no display or window to choose, so a
// start never fails for want of one.
#pragma once

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

#include "app/capture/capture-engine.h"

namespace quillvane::app {

class TranscriptDocument;

class ScreenRecorder : public QObject {
  Q_OBJECT

 public:
  using ModelPathFinder = std::function<std::optional<std::filesystem::path>()>;

  // `findModel` defaults to findModelPath(). The recorder starts with a new empty document.
  explicit ScreenRecorder(std::unique_ptr<CaptureEngine> captureEngine, ModelPathFinder findModel = {},
                          QObject* parent = nullptr);
  ~ScreenRecorder() override;

  bool isRunning() const { return isRunning_; }
  // Capture settings, taken from "recordSystemAudio" and "recordMicAudio" before each start.
  // A change while running applies at once to the system audio; the microphone setting
  // applies from the next start.
  bool isAudioCaptureEnabled() const { return isAudioCaptureEnabled_; }
  void setAudioCaptureEnabled(bool enabled);
  bool isMicCaptureEnabled() const { return isMicCaptureEnabled_; }
  void setMicCaptureEnabled(bool enabled);
  bool isAppAudioExcluded() const { return isAppAudioExcluded_; }
  void setAppAudioExcluded(bool excluded) { isAppAudioExcluded_ = excluded; }

  // The window's document; it reaches the pipeline at the first start only.
  const std::shared_ptr<TranscriptDocument>& transcriptDocument() const { return transcriptDocument_; }
  void setTranscriptDocument(std::shared_ptr<TranscriptDocument> document);

  CaptureEngine& captureEngine() { return *captureEngine_; }
  StreamConfiguration streamConfiguration() const;

  // Whether recording is possible: the audio server answers.
  bool canRecord();
  // Starts a session; does nothing while running.
  void start();
  // Stops the session; does nothing while idle.
  void stop();

 signals:
  void isRunningChanged(bool running);

 private:
  void setup();
  void initializeTranscription();
  void setRunning(bool running);

  std::unique_ptr<CaptureEngine> captureEngine_;
  ModelPathFinder findModel_;
  std::shared_ptr<TranscriptDocument> transcriptDocument_;
  bool isRunning_ = false;
  bool isAudioCaptureEnabled_ = true;
  // Off until the window applies the "recordMicAudio" setting.
  bool isMicCaptureEnabled_ = false;
  bool isAppAudioExcluded_ = false;
  bool isSetup_ = false;
};

}  // namespace quillvane::app
