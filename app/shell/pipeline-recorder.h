// The window's recorder over the capture pipeline's recording control: live recording of
// the system audio and the microphone, and transcription of imported audio.
#pragma once

#include <memory>

#include "app/capture/screen-recorder.h"
#include "app/shell/recorder.h"

namespace quillvane::app {

class AudioDeviceManager;

class PipelineRecorder : public Recorder {
  Q_OBJECT

 public:
  explicit PipelineRecorder(std::unique_ptr<ScreenRecorder> recorder, QObject* parent = nullptr);
  ~PipelineRecorder() override;

  void setDocument(std::shared_ptr<TranscriptDocument> document) override;
  void setCaptureFlags(bool systemAudio, bool microphone) override;
  bool isRecordingEnabled() const override;
  bool isRunning() const override { return recorder_->isRunning(); }
  bool isAuthorized() override { return recorder_->canRecord(); }
  void start() override;
  void stop() override { recorder_->stop(); }
  void addImportedAudio(std::vector<float> samples) override;

  // The real pipeline: PulseAudio capture of the output's monitor and of the (echo-
  // cancelled) microphone chosen in `devices` (may be null: the default input).
  static std::unique_ptr<PipelineRecorder> create(const std::shared_ptr<AudioDeviceManager>& devices);

 private:
  std::unique_ptr<ScreenRecorder> recorder_;
  std::weak_ptr<TranscriptDocument> document_;
};

}  // namespace quillvane::app
