// Removes from the microphone signal what the loudspeakers played, one 10 ms frame at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace quillvane::app {

class EchoCanceller {
 public:
  // Rate of both signals, and frames of 10 ms at that rate.
  static constexpr int kSampleRate = 44100;
  static constexpr std::size_t kFrameSize = 441;

  virtual ~EchoCanceller() = default;
  // `farEnd`: what was played in the frame (the reference); `nearEnd`: the microphone's frame.
  // Writes the cleaned microphone frame to `out` (may alias nearEnd). kFrameSize samples each.
  virtual void process(const std::int16_t* nearEnd, const std::int16_t* farEnd, std::int16_t* out) = 0;
  virtual const char* name() const = 0;
};

enum class EchoCancellerKind { webrtc, speex };

// Null when the canceller cannot be set up.
std::unique_ptr<EchoCanceller> makeEchoCanceller(EchoCancellerKind kind);

}  // namespace quillvane::app
