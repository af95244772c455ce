// A live audio input as the microphone transcriber needs it (internal to the binding):
// 32-bit float interleaved buffers in a requested format, delivered on the capture's own
// thread. The audio server converts from the source's own format.
#ifndef QUILLVANE_VOICE_AUDIO_CAPTURE_H
#define QUILLVANE_VOICE_AUDIO_CAPTURE_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

namespace QuillvaneVoice {

struct AudioCaptureFormat {
  int sampleRate = 0;
  int channels = 0;
};

// A failure of the audio server, with its text.
class AudioCaptureError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AudioCapture {
 public:
  // Interleaved samples of `frames` frames.
  using Callback = std::function<void(std::span<const float> interleaved, size_t frames)>;

  virtual ~AudioCapture() = default;
  // Connects to the audio server; false when it cannot be reached.
  virtual bool connect() = 0;
  // Whether the server can deliver this format.
  virtual bool supportsFormat(const AudioCaptureFormat& format) const = 0;
  // Starts recording after a successful connect; `framesPerBuffer` is a hint for the size
  // of each delivery. Throws AudioCaptureError.
  virtual void start(const AudioCaptureFormat& format, uint32_t framesPerBuffer, Callback callback) = 0;
  // Stops recording; no callback runs once this returns.
  virtual void stop() noexcept = 0;
};

// Records from the PulseAudio source of that name; an empty name is the default source,
// "@DEFAULT_MONITOR@" the monitor of the default sink (what other programs play).
std::unique_ptr<AudioCapture> makePulseAudioCapture(const std::string& sourceName);

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_AUDIO_CAPTURE_H
