// A recorder for builds without the capture pipeline: recording reports that it is not
// available; imports are dropped with the same message.
#pragma once

#include "app/shell/recorder.h"

namespace quillvane::app {

class UnavailableRecorder : public Recorder {
  Q_OBJECT

 public:
  using Recorder::Recorder;
  void setDocument(std::shared_ptr<TranscriptDocument>) override {}
  void setCaptureFlags(bool systemAudio, bool microphone) override { enabled_ = systemAudio || microphone; }
  bool isRecordingEnabled() const override { return enabled_; }
  bool isRunning() const override { return false; }
  bool isAuthorized() override { return true; }
  void start() override { emit failed(tr("Transcription is not available in this build.")); }
  void stop() override {}
  void addImportedAudio(std::vector<float>) override { start(); }

 private:
  bool enabled_ = false;
};

}  // namespace quillvane::app
