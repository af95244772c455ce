// A pull-model audio output: once started, it calls the render function on its own
// real-time thread whenever it needs frames (48 kHz mono 32-bit float). The render
// function must not block for long.
#pragma once

#include <functional>
#include <span>

namespace quillvane::app {

class AudioOutput {
 public:
  using Render = std::function<void(std::span<float> frames)>;

  virtual ~AudioOutput() = default;
  // Starts pulling; throws std::runtime_error with the reason when the output cannot start.
  virtual void start(Render render) = 0;
  // Stops pulling; no render call runs once this returns. Harmless when stopped.
  virtual void stop() noexcept = 0;
};

}  // namespace quillvane::app
