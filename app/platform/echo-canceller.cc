/*
 * Builds the canceller for the requested kind, WebRTC for anything but speex, and turns a
 * std::runtime_error thrown during construction into a null result.
 */
#include "app/platform/echo-canceller.h"

#include <stdexcept>

#include "app/platform/speex-echo-canceller.h"
#include "app/platform/webrtc-echo-canceller.h"

namespace quillvane::app {

std::unique_ptr<EchoCanceller> makeEchoCanceller(EchoCancellerKind kind) {
  try {
    if (kind == EchoCancellerKind::speex) return std::make_unique<SpeexEchoCanceller>();
    return std::make_unique<WebRtcEchoCanceller>();
  } catch (const std::runtime_error&) {
    return nullptr;
  }
}

}  // namespace quillvane::app
