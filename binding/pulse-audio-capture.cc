/*
 * Records float samples through a PulseAudio context and stream whose callbacks run on the
 * threaded main loop's own thread. connect() brings up the loop and the context, start() adds the
 * record stream, and both block by sleeping on the loop until a state callback signals them. Audio
 * then passes from onRead() through readAvailable() to the callback given to start(). The loop's
 * lock guards the stream and that callback, so stop() cannot overlap a delivery.
 */
#include "pulse-audio-capture.h"

#include <utility>

namespace QuillvaneVoice {
namespace {

// Holds the main loop's lock for a scope; callbacks run with it held.
class MainloopLock {
 public:
  explicit MainloopLock(pa_threaded_mainloop* mainloop) : mainloop_(mainloop) { pa_threaded_mainloop_lock(mainloop_); }
  ~MainloopLock() { pa_threaded_mainloop_unlock(mainloop_); }
  MainloopLock(const MainloopLock&) = delete;
  MainloopLock& operator=(const MainloopLock&) = delete;

 private:
  pa_threaded_mainloop* mainloop_;
};

// Values that do not fit become 0, which makes the spec invalid, instead of wrapping in the cast:
// 257 channels would otherwise turn into 1.
pa_sample_spec pulseFormatFor(const AudioCaptureFormat& format) {
  pa_sample_spec pulseFormat{};
  pulseFormat.format = PA_SAMPLE_FLOAT32LE;
  pulseFormat.rate = format.sampleRate > 0 ? static_cast<uint32_t>(format.sampleRate) : 0;
  pulseFormat.channels = format.channels > 0 && format.channels <= 255 ? static_cast<uint8_t>(format.channels) : 0;
  return pulseFormat;
}

}  // namespace

std::unique_ptr<AudioCapture> makePulseAudioCapture(const std::string& sourceName) {
  return std::make_unique<PulseAudioCapture>(sourceName);
}

PulseAudioCapture::PulseAudioCapture(std::string sourceName) : sourceName_(std::move(sourceName)) {}

PulseAudioCapture::~PulseAudioCapture() { disconnect(); }

bool PulseAudioCapture::connect() {
  // A repeated call builds nothing; it reports whether the existing context is still ready, so it
  // gives false after a lost connection.
  if (context_ != nullptr) return pa_context_get_state(context_) == PA_CONTEXT_READY;
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), "Quillvane Voice");
  if (context_ == nullptr || pa_threaded_mainloop_start(mainloop_) < 0) {
    disconnect();
    return false;
  }
  bool ready = false;
  {
    // Held from before the connection request, so no state change can slip in between reading the
    // state and waiting; the wait gives up the lock while it sleeps.
    MainloopLock lock(mainloop_);
    pa_context_set_state_callback(context_, &PulseAudioCapture::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
      for (;;) {
        const pa_context_state_t state = pa_context_get_state(context_);
        if (state == PA_CONTEXT_READY) ready = true;
        if (!PA_CONTEXT_IS_GOOD(state) || state == PA_CONTEXT_READY) break;
        pa_threaded_mainloop_wait(mainloop_);
      }
    }
  }
  // Outside the locked scope, because disconnect() joins the loop's thread, which would deadlock
  // while this thread held the lock.
  if (!ready) disconnect();
  return ready;
}

// Judged from the sample spec alone, without asking the server, so it needs no connection.
bool PulseAudioCapture::supportsFormat(const AudioCaptureFormat& format) const {
  const pa_sample_spec pulseFormat = pulseFormatFor(format);
  return pa_sample_spec_valid(&pulseFormat) != 0;
}

void PulseAudioCapture::start(const AudioCaptureFormat& format, uint32_t framesPerBuffer, Callback callback) {
  if (context_ == nullptr) throw AudioCaptureError("Not connected to the audio server");
  if (stream_ != nullptr) throw AudioCaptureError("Audio capture is already running");
  const pa_sample_spec pulseFormat = pulseFormatFor(format);
  if (pa_sample_spec_valid(&pulseFormat) == 0) throw AudioCaptureError("Unsupported audio format");
  MainloopLock lock(mainloop_);
  // Set before the stream exists, so the first delivery already finds the callback and the channel
  // count.
  callback_ = std::move(callback);
  channels_ = pulseFormat.channels;
  stream_ = pa_stream_new(context_, "Quillvane Voice capture", &pulseFormat, nullptr);
  if (stream_ == nullptr) throw AudioCaptureError(pa_strerror(pa_context_errno(context_)));
  pa_stream_set_state_callback(stream_, &PulseAudioCapture::onStreamState, this);
  pa_stream_set_read_callback(stream_, &PulseAudioCapture::onRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<uint32_t>(-1);
  // Fragment size in bytes: 1024 frames of 2 channels are 1024 * 8 = 8192. A hint of 0 leaves the
  // size to the server.
  attributes.fragsize = framesPerBuffer > 0 ? framesPerBuffer * static_cast<uint32_t>(pa_frame_size(&pulseFormat))
                                            : static_cast<uint32_t>(-1);
  const char* device = sourceName_.empty() ? nullptr : sourceName_.c_str();
  if (pa_stream_connect_record(stream_, device, &attributes, PA_STREAM_ADJUST_LATENCY) < 0) {
    // Read before the release, so that the cleanup cannot replace the error being reported.
    const std::string message = pa_strerror(pa_context_errno(context_));
    releaseStream(false);
    throw AudioCaptureError(message);
  }
  waitForStream();
}

// Waits, with the lock held, until the record stream runs or fails.
void PulseAudioCapture::waitForStream() {
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) return;
    // A stream still being created counts as good and is waited for; a failed or terminated one
    // ends the wait. Releasing it clears stream_, so start() may be tried again.
    if (!PA_STREAM_IS_GOOD(state)) {
      const std::string message = pa_strerror(pa_context_errno(context_));
      releaseStream(false);
      throw AudioCaptureError(message);
    }
    pa_threaded_mainloop_wait(mainloop_);
  }
}

// Taking the lock waits for a delivery in progress. It must not be called from the capture
// callback, since the loop's own thread may not take this lock.
void PulseAudioCapture::stop() noexcept {
  if (mainloop_ == nullptr) return;
  MainloopLock lock(mainloop_);
  if (stream_ == nullptr) return;
  releaseStream(true);
  callback_ = nullptr;
}

// With the lock held: no callback of the record stream reaches this object any more, and
// the stream is gone.
void PulseAudioCapture::releaseStream(bool disconnect) noexcept {
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  // Failed starts pass false, as their stream never connected or has already ended.
  if (disconnect) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
}

// The order matters: stop() needs the lock, the loop's thread must be stopped without it, and only
// then can the context be released unlocked. Handles a partly built connection and repeated calls,
// since each pointer is tested and cleared.
void PulseAudioCapture::disconnect() noexcept {
  stop();
  if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (mainloop_ != nullptr) {
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
  }
}

void PulseAudioCapture::onContextState(pa_context* /*context*/, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseAudioCapture*>(self)->mainloop_, 0);
}

void PulseAudioCapture::onStreamState(pa_stream* /*stream*/, void* self) {
  pa_threaded_mainloop_signal(static_cast<PulseAudioCapture*>(self)->mainloop_, 0);
}

void PulseAudioCapture::onRead(pa_stream* /*stream*/, size_t /*bytes*/, void* self) {
  static_cast<PulseAudioCapture*>(self)->readAvailable();
}

// Runs on the main loop's thread with the lock held.
void PulseAudioCapture::readAvailable() {
  const size_t frameBytes = channels_ * sizeof(float);
  // One notification can cover several fragments, so it reads until none is left.
  while (stream_ != nullptr && pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    size_t bytes = 0;
    // An empty buffer has nothing to drop, so it returns before pa_stream_drop().
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    // A hole (no data) is dropped; the server hands over whole frames.
    if (data != nullptr && callback_) {
      // For 2 channels, 8192 bytes are 8192 / 8 = 1024 frames, passed on as 2048 floats.
      const size_t frames = bytes / frameBytes;
      callback_(std::span<const float>(static_cast<const float*>(data), frames * channels_), frames);
    }
    // Also needed for a hole, or the next peek would return it again. The data is invalid from
    // here on, so the callback must copy what it keeps.
    pa_stream_drop(stream_);
  }
}

}  // namespace QuillvaneVoice
