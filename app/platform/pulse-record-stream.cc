#include "app/platform/pulse-record-stream.h"

namespace quillvane::app {

PulseRecordStream::~PulseRecordStream() {
  if (stream_ != nullptr) {
    PulseConnection::Lock lock(connection_);
    close();
  }
}

bool PulseRecordStream::open(const std::string& name, const std::string& source, const pa_sample_spec& sampleFormat,
                             std::size_t fragmentFrames, DataHandler onData, EndHandler onEnd, std::string& error) {
  if (stream_ != nullptr) close();
  stream_ = pa_stream_new(connection_.context(), name.c_str(), &sampleFormat, nullptr);
  if (stream_ == nullptr) {
    error = connection_.lastError();
    return false;
  }
  onData_ = std::move(onData);
  onEnd_ = std::move(onEnd);
  firstFrameTime_.reset();
  framesDelivered_ = 0;
  pa_stream_set_state_callback(stream_, &PulseRecordStream::onState, this);
  pa_stream_set_read_callback(stream_, &PulseRecordStream::onRead, this);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.tlength = attributes.prebuf = attributes.minreq = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(fragmentFrames * pa_frame_size(&sampleFormat));
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE);
  if (pa_stream_connect_record(stream_, source.empty() ? nullptr : source.c_str(), &attributes, flags) < 0) {
    error = connection_.lastError();
    close();
    return false;
  }
  for (;;) {
    const pa_stream_state_t state = pa_stream_get_state(stream_);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      error = connection_.lastError();
      close();
      return false;
    }
    connection_.wait();
  }
  running_ = true;
  return true;
}

void PulseRecordStream::close() noexcept {
  if (stream_ == nullptr) return;
  running_ = false;
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  if (PA_STREAM_IS_GOOD(pa_stream_get_state(stream_))) pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  onData_ = nullptr;
  onEnd_ = nullptr;
}

std::string PulseRecordStream::sourceName() const {
  const char* name = stream_ != nullptr ? pa_stream_get_device_name(stream_) : nullptr;
  return name != nullptr ? name : "";
}

void PulseRecordStream::onState(pa_stream* stream, void* self) {
  auto* object = static_cast<PulseRecordStream*>(self);
  object->connection_.signal();
  if (object->running_ && !PA_STREAM_IS_GOOD(pa_stream_get_state(stream))) {
    object->running_ = false;
    if (object->onEnd_) object->onEnd_();
  }
}

void PulseRecordStream::onRead(pa_stream* /*stream*/, std::size_t /*bytes*/, void* self) {
  static_cast<PulseRecordStream*>(self)->readAvailable();
}

// The frames waiting in the stream were captured before now, the newest just now. The
// server's own latency figure is not used: for a monitor it counts the sink's render-ahead,
// and right after the stream starts it was measured hundreds of milliseconds off.
CaptureClock::time_point PulseRecordStream::captureTimeOfNextFrame() const {
  const std::size_t readable = pa_stream_readable_size(stream_);
  const pa_usec_t waiting =
      readable == static_cast<std::size_t>(-1) ? 0 : pa_bytes_to_usec(readable, pa_stream_get_sample_spec(stream_));
  return CaptureClock::now() - std::chrono::microseconds(static_cast<std::int64_t>(waiting));
}

void PulseRecordStream::readAvailable() {
  while (stream_ != nullptr && pa_stream_readable_size(stream_) > 0) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    if (pa_stream_peek(stream_, &data, &bytes) < 0 || bytes == 0) return;
    // The first frame's time is taken when it arrives; later frames follow it by the frames
    // delivered, which the server keeps contiguous (a loss comes as a hole).
    if (!firstFrameTime_) firstFrameTime_ = captureTimeOfNextFrame();
    const auto captureTime =
        *firstFrameTime_ + std::chrono::duration_cast<CaptureClock::duration>(std::chrono::duration<double>(
                               static_cast<double>(framesDelivered_) / pa_stream_get_sample_spec(stream_)->rate));
    framesDelivered_ += bytes / pa_frame_size(pa_stream_get_sample_spec(stream_));
    if (data == nullptr) {
      // A hole: frames the server lost are kept as silence, so later audio stays in place.
      silence_.assign(bytes, std::byte{0});
      data = silence_.data();
    }
    if (onData_) onData_(data, bytes, captureTime);
    pa_stream_drop(stream_);
  }
}

}  // namespace quillvane::app
