// SystemAudioSource on PulseAudio: records the monitor of the default output at the output's
// own rate and channel count.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "app/capture/system-audio-source.h"
#include "app/platform/pulse-connection.h"
#include "app/platform/pulse-record-stream.h"

namespace quillvane::app {

class PulseSystemAudioSource : public SystemAudioSource {
 public:
  static constexpr std::chrono::seconds kConnectTimeout{3};

  PulseSystemAudioSource();
  ~PulseSystemAudioSource() override;

  bool isServerReachable() override;
  void start(BufferHandler onBuffer, EndHandler onEnd) override;
  void stop() override;

 private:
  void deliver(const void* data, std::size_t bytes, CaptureClock::time_point captureTime);

  std::unique_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseRecordStream> stream_;
  BufferHandler onBuffer_;
  PcmFormat format_;
  std::string sinkName_;
};

SystemAudioSourceFactory pulseSystemAudioSourceFactory();

}  // namespace quillvane::app
