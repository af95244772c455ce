// One record stream on a PulseConnection, bound to its source: when the source goes away
// the stream ends (it is never moved to another source behind the user's back).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/pcm-buffer.h"
#include "app/platform/pulse-connection.h"

namespace quillvane::app {

class PulseRecordStream {
 public:
  // Whole frames of interleaved samples in the stream's format, and when the first of them
  // was captured (for a monitor: played). A gap in the recording comes as silence.
  using DataHandler = std::function<void(const void* data, std::size_t bytes, CaptureClock::time_point captureTime)>;
  // The stream failed or was killed (its source went away, the server quit).
  using EndHandler = std::function<void()>;

  explicit PulseRecordStream(PulseConnection& connection) : connection_(connection) {}
  // close().
  ~PulseRecordStream();
  PulseRecordStream(const PulseRecordStream&) = delete;
  PulseRecordStream& operator=(const PulseRecordStream&) = delete;

  // With the connection's lock held: records from `source` (empty: the default source) and
  // waits until the stream runs. False with the reason on failure.
  bool open(const std::string& name, const std::string& source, const pa_sample_spec& sampleFormat,
            std::size_t fragmentFrames, DataHandler onData, EndHandler onEnd, std::string& error);
  // With the connection's lock held: no handler runs once this returns.
  void close() noexcept;
  bool isOpen() const { return stream_ != nullptr; }
  // The name of the source the stream records from.
  std::string sourceName() const;

 private:
  static void onState(pa_stream* stream, void* self);
  static void onRead(pa_stream* stream, std::size_t bytes, void* self);
  void readAvailable();
  CaptureClock::time_point captureTimeOfNextFrame() const;

  PulseConnection& connection_;
  pa_stream* stream_ = nullptr;
  DataHandler onData_;
  EndHandler onEnd_;
  bool running_ = false;
  std::vector<std::byte> silence_;
  std::optional<CaptureClock::time_point> firstFrameTime_;
  std::uint64_t framesDelivered_ = 0;
};

}  // namespace quillvane::app
