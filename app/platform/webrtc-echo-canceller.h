// EchoCanceller on the WebRTC audio processing module: the adaptive echo canceller with
// delay estimation and its residual echo suppression.
#pragma once

#include <memory>

#include "app/platform/echo-canceller.h"

namespace webrtc {
class AudioProcessing;
}

namespace quillvane::app {

class WebRtcEchoCanceller : public EchoCanceller {
 public:
  // Throws std::runtime_error when the module refuses the configuration.
  WebRtcEchoCanceller();
  ~WebRtcEchoCanceller() override;
  void process(const std::int16_t* nearEnd, const std::int16_t* farEnd, std::int16_t* out) override;
  const char* name() const override { return "webrtc"; }

 private:
  std::unique_ptr<webrtc::AudioProcessing> processing_;
};

}  // namespace quillvane::app
