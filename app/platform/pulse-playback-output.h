// The audio output on a PulseAudio playback stream (threaded main loop): the stream's write
// callback pulls 48 kHz mono float frames from the render function.
#pragma once

#include <string>

#include "app/playback/audio-output.h"

struct pa_context;
struct pa_stream;
struct pa_threaded_mainloop;

namespace quillvane::app {

class PulsePlaybackOutput : public AudioOutput {
 public:
  PulsePlaybackOutput() = default;
  ~PulsePlaybackOutput() override;
  PulsePlaybackOutput(const PulsePlaybackOutput&) = delete;
  PulsePlaybackOutput& operator=(const PulsePlaybackOutput&) = delete;

  void start(Render render) override;
  void stop() noexcept override;

 private:
  static void onContextState(pa_context* context, void* self);
  static void onStreamState(pa_stream* stream, void* self);
  static void onWrite(pa_stream* stream, std::size_t bytes, void* self);
  void fail(const std::string& what);

  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
  pa_stream* stream_ = nullptr;
  Render render_;
};

}  // namespace quillvane::app
