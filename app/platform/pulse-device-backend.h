// AudioDeviceBackend on PulseAudio: the server's sources, and its subscription events for
// sources and the server (the default source) as change events.
#pragma once

#include <functional>
#include <memory>
#include <mutex>

#include "app/capture/audio-device-backend.h"
#include "app/platform/pulse-connection.h"

namespace quillvane::app {

class PulseDeviceBackend : public AudioDeviceBackend {
 public:
  PulseDeviceBackend();
  ~PulseDeviceBackend() override;

  std::optional<SourceList> listSources(std::string& error) override;
  void subscribe(std::function<void()> onChange) override;

 private:
  static void onEvent(pa_context* context, pa_subscription_event_type_t type, std::uint32_t index, void* self);
  bool ensureConnected(std::string& error);

  std::mutex mutex_;  // guards the connection's creation
  std::unique_ptr<PulseConnection> connection_;
  std::function<void()> onChange_;
};

}  // namespace quillvane::app
