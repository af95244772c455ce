// The echo-cancelled microphone as the pipeline sees it: started with an input device, it
// delivers 16-bit mono buffers at 24 kHz until stopped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

#include "app/capture/pcm-buffer-queue.h"

namespace quillvane::app {

// A microphone that could not be set up; the text says which step failed.
class MicrophoneSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MicrophoneSource {
 public:
  static PcmFormat outputFormat() { return {SampleFormat::int16, 24000.0, 1, false}; }

  virtual ~MicrophoneSource() = default;
  // Starts capturing from the input device with that identifier (nothing: the default
  // input). Throws MicrophoneSourceError. The queue ends on stop(), or on its own with a
  // failure reason when the device goes away.
  virtual std::shared_ptr<PcmBufferQueue> start(std::optional<std::uint32_t> deviceId) = 0;
  // Ends the queue and releases the device; a second call changes nothing.
  virtual void stop() = 0;
};

using MicrophoneSourceFactory = std::function<std::unique_ptr<MicrophoneSource>()>;

}  // namespace quillvane::app
