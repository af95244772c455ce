// One record stream on a PulseConnection, bound to its source: when the source goes away
// the stream ends (it is never moved to another source behind the user's back).
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "app/platform/pulse-connection.h"

namespace quillvane::app {

class PulseRecordStream {
 public:
  // Whole frames of interleaved samples in the stream's format.
  using DataHandler = std::function<void(const void* data, std::size_t bytes)>;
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

  PulseConnection& connection_;
  pa_stream* stream_ = nullptr;
  DataHandler onData_;
  EndHandler onEnd_;
  bool running_ = false;
};

}  // namespace quillvane::app
