// What other programs play (the monitor of the default output), as the capture engine uses it.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

#include "app/capture/pcm-buffer.h"

namespace quillvane::app {

class SystemAudioSourceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class SystemAudioSource {
 public:
  // 32-bit float, not interleaved, at the output's own rate and channel count; called on
  // the capture's own thread.
  using BufferHandler = std::function<void(const PcmBuffer&)>;
  // The capture ended on its own (the output went away, the server quit); not called after
  // stop().
  using EndHandler = std::function<void(const std::string& reason)>;

  virtual ~SystemAudioSource() = default;
  // Whether the audio server answers (the permission to record, on this platform). Never
  // waits longer than a few seconds.
  virtual bool isServerReachable() = 0;
  // Throws SystemAudioSourceError.
  virtual void start(BufferHandler onBuffer, EndHandler onEnd) = 0;
  // No handler runs once this returns; a second call changes nothing.
  virtual void stop() = 0;
};

using SystemAudioSourceFactory = std::function<std::unique_ptr<SystemAudioSource>()>;

}  // namespace quillvane::app
