// Runs the system-audio capture and hands its buffers to the audio transcriber, which it owns.
#pragma once

#include <memory>
#include <mutex>

#include "app/capture/audio-transcriber.h"
#include "app/capture/system-audio-source.h"

namespace quillvane::app {

// What a capture records. Only audio is captured on this platform; the microphone is
// never part of this stream (see MicrophoneSource).
struct StreamConfiguration {
  bool capturesAudio = true;
  // Not supported by the monitor of an output: it carries every program's sound.
  bool excludesCurrentProcessAudio = false;
  bool captureMicrophone = false;
};

class CaptureEngine {
 public:
  CaptureEngine(AudioTranscriber::Dependencies transcriberDependencies, SystemAudioSourceFactory systemAudio);
  ~CaptureEngine();
  CaptureEngine(const CaptureEngine&) = delete;
  CaptureEngine& operator=(const CaptureEngine&) = delete;

  AudioTranscriber& audioTranscriber() { return *audioTranscriber_; }

  // Whether the audio server answers.
  bool canRecord();
  // Starts the system-audio capture when the configuration captures audio. Throws
  // SystemAudioSourceError. A capture that ends on its own later leaves a notice in the log
  // and the document; the microphone goes on.
  void startCapture(const StreamConfiguration& configuration);
  // Stops the capture and the transcription.
  void stopCapture();
  // Applies a new configuration to a running capture (starts or stops the system audio);
  // failures are logged as "Failed to update the stream session: %s".
  void update(const StreamConfiguration& configuration);
  bool isCapturingSystemAudio() const;

 private:
  void startSystemAudio();
  void stopSystemAudio();
  void handleAudio(const PcmBuffer& buffer, CaptureOutputType type);

  SystemAudioSourceFactory systemAudioFactory_;
  std::unique_ptr<AudioTranscriber> audioTranscriber_;
  mutable std::mutex sourceLock_;
  std::unique_ptr<SystemAudioSource> systemAudio_;
  bool running_ = false;
};

}  // namespace quillvane::app
