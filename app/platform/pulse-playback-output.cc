/*
 * Plays sound by letting the audio server ask for it: start brings up a context and then a stream,
 * blocking until each is ready, and onWrite fills every request from the render function on the
 * loop's thread. The state callbacks only wake start, which reads the new state itself. A failure
 * during set-up goes through fail, which tears everything down and throws.
 */
#include "app/platform/pulse-playback-output.h"

#include <pulse/pulseaudio.h>

#include <stdexcept>

namespace quillvane::app {

PulsePlaybackOutput::~PulsePlaybackOutput() { stop(); }

// Expects the loop's lock to be held and does not return. The reason is read before stop releases
// the context, and the lock is dropped first because stop joins a thread that may be waiting for
// it.
void PulsePlaybackOutput::fail(const std::string& what) {
  const std::string reason = context_ ? pa_strerror(pa_context_errno(context_)) : "no audio server";
  if (mainloop_) pa_threaded_mainloop_unlock(mainloop_);
  stop();
  throw std::runtime_error(what + ": " + reason);
}

void PulsePlaybackOutput::start(Render render) {
  stop();
  // Stored after stop, which clears it, and before the loop's thread exists.
  render_ = std::move(render);
  mainloop_ = pa_threaded_mainloop_new();
  if (!mainloop_) throw std::runtime_error("cannot create the audio main loop");
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Quillvane");
  pa_context_set_state_callback(context_, &PulsePlaybackOutput::onContextState, this);
  // Held from before the thread starts, so no state change can slip in between a check and its
  // wait; the wait itself releases the lock.
  pa_threaded_mainloop_lock(mainloop_);
  if (pa_threaded_mainloop_start(mainloop_) < 0) fail("cannot start the audio main loop");
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
    fail("cannot connect to the audio server");
  }
  for (;;) {
    const pa_context_state_t state = pa_context_get_state(context_);
    if (state == PA_CONTEXT_READY) break;
    if (!PA_CONTEXT_IS_GOOD(state)) fail("cannot connect to the audio server");
    pa_threaded_mainloop_wait(mainloop_);
  }
  const pa_sample_spec sampleFormat{PA_SAMPLE_FLOAT32NE, 48000, 1};
  stream_ = pa_stream_new(context_, "Playback", &sampleFormat, nullptr);
  if (!stream_) fail("cannot create the playback stream");
  pa_stream_set_state_callback(stream_, &PulsePlaybackOutput::onStreamState, this);
  pa_stream_set_write_callback(stream_, &PulsePlaybackOutput::onWrite, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // 80 ms is 3840 frames of 4 bytes, so 15360 bytes; the fields set to -1 are left to the server.
  attributes.tlength = static_cast<std::uint32_t>(pa_usec_to_bytes(80'000, &sampleFormat));
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(-1);
  if (pa_stream_connect_playback(stream_, nullptr, &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr) < 0) {
    fail("cannot start the playback stream");
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) fail("the playback stream failed");
    pa_threaded_mainloop_wait(mainloop_);
  }
  pa_threaded_mainloop_unlock(mainloop_);
}

// Must not be called from the render function, as it would wait for its own thread.
void PulsePlaybackOutput::stop() noexcept {
  if (!mainloop_) return;
  // Stopping the loop joins its thread, so no write callback runs afterwards.
  pa_threaded_mainloop_stop(mainloop_);
  if (stream_) {
    pa_stream_disconnect(stream_);
    pa_stream_unref(stream_);
    stream_ = nullptr;
  }
  if (context_) {
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  // Freed last, since disconnecting can still run the state callbacks, which signal this loop.
  pa_threaded_mainloop_free(mainloop_);
  mainloop_ = nullptr;
  render_ = nullptr;
}

void PulsePlaybackOutput::onContextState(pa_context*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulsePlaybackOutput*>(self)->mainloop_, 0);
}

void PulsePlaybackOutput::onStreamState(pa_stream*, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulsePlaybackOutput*>(self)->mainloop_, 0);
}

void PulsePlaybackOutput::onWrite(pa_stream* stream, std::size_t bytes, void* self) {
  auto* output = static_cast<PulsePlaybackOutput*>(self);
  void* data = nullptr;
  // `bytes` comes back as the room actually given, which may be less than requested; 1920 bytes
  // make 480 frames, or 10 ms.
  if (pa_stream_begin_write(stream, &data, &bytes) < 0 || data == nullptr) return;
  std::span<float> frames(static_cast<float*>(data), bytes / sizeof(float));
  if (output->render_) {
    output->render_(frames);
  } else {
    std::fill(frames.begin(), frames.end(), 0.0f);
  }
  pa_stream_write(stream, data, frames.size() * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
}

}  // namespace quillvane::app
