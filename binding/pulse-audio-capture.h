// AudioCapture on a PulseAudio record stream driven by a threaded main loop (internal to
// the binding). Works with PulseAudio and with PipeWire's PulseAudio server.
#ifndef QUILLVANE_VOICE_PULSE_AUDIO_CAPTURE_H
#define QUILLVANE_VOICE_PULSE_AUDIO_CAPTURE_H

#include <pulse/pulseaudio.h>

#include <string>

#include "audio-capture.h"

namespace QuillvaneVoice {

class PulseAudioCapture : public AudioCapture {
 public:
  explicit PulseAudioCapture(std::string sourceName);
  ~PulseAudioCapture() override;
  PulseAudioCapture(const PulseAudioCapture&) = delete;
  PulseAudioCapture& operator=(const PulseAudioCapture&) = delete;

  bool connect() override;
  bool supportsFormat(const AudioCaptureFormat& format) const override;
  void start(const AudioCaptureFormat& format, uint32_t framesPerBuffer, Callback callback) override;
  void stop() noexcept override;

 private:
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, size_t bytes, void* self);
  void readAvailable();
  void waitForStream();
  void releaseStream(bool disconnect) noexcept;
  void disconnect() noexcept;

  const std::string sourceName_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Callback callback_;
  size_t channels_ = 1;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_PULSE_AUDIO_CAPTURE_H
