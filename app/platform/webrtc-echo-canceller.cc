/*
 * Cancels echo with WebRTC's audio processing module, one mono frame of kFrameSize samples per
 * process() call. Each call converts both signals to float, shows the module the far end as
 * reference, then lets it clean the near end in place and converts that back. The module adapts
 * across calls, so an instance should see the frames of one stream pair in order.
 */
#include "app/platform/webrtc-echo-canceller.h"

#include <webrtc/modules/audio_processing/include/audio_processing.h>

#include <algorithm>
#include <array>
#include <stdexcept>

namespace quillvane::app {
namespace {

// Maps 16-bit samples to the module's range of -1 to just under 1: 16384 becomes 0.5 and -32768
// becomes -1.
void toFloat(const std::int16_t* in, float* out) {
  for (std::size_t i = 0; i < EchoCanceller::kFrameSize; ++i) out[i] = in[i] / 32768.0f;
}

}  // namespace

WebRtcEchoCanceller::WebRtcEchoCanceller() {
  webrtc::Config config;
  // The reference and the microphone come from separate captures: their offset is not known
  // in advance and is estimated from the signals.
  config.Set<webrtc::DelayAgnostic>(new webrtc::DelayAgnostic(true));
  // The config takes ownership of the objects passed to Set.
  config.Set<webrtc::ExtendedFilter>(new webrtc::ExtendedFilter(true));
  processing_.reset(webrtc::AudioProcessing::Create(config));
  if (!processing_) throw std::runtime_error("Could not create the echo canceller");
  // Low suppression keeps the most of the near-end speech during double talk.
  webrtc::EchoCancellation* echo = processing_->echo_cancellation();
  if (echo->Enable(true) != 0 || echo->enable_drift_compensation(false) != 0 ||
      echo->set_suppression_level(webrtc::EchoCancellation::kLowSuppression) != 0) {
    throw std::runtime_error("Could not configure the echo canceller");
  }
  processing_->high_pass_filter()->Enable(true);
}

// Defined here because the header only forward-declares AudioProcessing, and unique_ptr needs the
// full type to delete it.
WebRtcEchoCanceller::~WebRtcEchoCanceller() = default;

void WebRtcEchoCanceller::process(const std::int16_t* nearEnd, const std::int16_t* farEnd, std::int16_t* out) {
  const webrtc::StreamConfig stream(kSampleRate, 1, false);
  std::array<float, kFrameSize> far{};
  std::array<float, kFrameSize> near{};
  toFloat(farEnd, far.data());
  toFloat(nearEnd, near.data());
  float* farChannels[] = {far.data()};
  float* nearChannels[] = {near.data()};
  processing_->ProcessReverseStream(farChannels, stream, stream, farChannels);
  // The module expects a delay before each ProcessStream call while echo cancellation is on. Zero
  // will do, as the real offset is estimated.
  processing_->set_stream_delay_ms(0);
  processing_->ProcessStream(nearChannels, stream, stream, nearChannels);
  for (std::size_t i = 0; i < kFrameSize; ++i) {
    // An output of 1.0 would scale to 32768, one more than int16 holds, so it is clamped to 32767.
    out[i] = static_cast<std::int16_t>(std::clamp(near[i] * 32768.0f, -32768.0f, 32767.0f));
  }
}

}  // namespace quillvane::app
