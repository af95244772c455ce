// Pairs the microphone's 10 ms frames with the echo reference (what the output played) of
// the same moment. The two are separate record streams: they start at different times, and
// either may pause or lose frames, so frames are matched by capture time, not by count.
//
// The reference frame given with a microphone frame was captured a little earlier (the lead),
// so that an echo is never heard before its reference even when the streams' latency
// estimates are a few milliseconds off; the canceller's filter covers the rest of the echo
// path. A gap in either stream is filled with silence, so the microphone's frames stay
// contiguous in time. Not thread-safe: one thread at a time uses it (the audio server loop's,
// then the stopping thread once the streams are closed).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "app/capture/pcm-buffer.h"

namespace quillvane::app {

class EchoFramePairer {
 public:
  struct Options {
    std::size_t frameSize = 441;
    double sampleRate = 44100.0;
    // How much earlier than a microphone frame its reference frame was captured.
    std::chrono::microseconds referenceLead{20'000};
    // Later deliveries within this of the expected time count as contiguous.
    std::chrono::microseconds maxJitter{30'000};
    // How long microphone audio waits for its reference before it is processed against
    // silence (the output may be idle, or its capture late).
    std::chrono::microseconds maxReferenceWait{100'000};
  };
  // `mic`: one frame of the microphone; `reference`: the frame of the reference for it
  // (silence when there is none); `captureTime`: when the microphone frame was captured.
  using FrameHandler =
      std::function<void(const std::int16_t* mic, const std::int16_t* reference, CaptureClock::time_point captureTime)>;

  EchoFramePairer(Options options, bool expectReference);

  void addMicrophone(const std::int16_t* samples, std::size_t count, CaptureClock::time_point captureTime);
  void addReference(const std::int16_t* samples, std::size_t count, CaptureClock::time_point captureTime);
  // The reference stream ended: microphone frames no longer wait for it.
  void referenceEnded() { expectReference_ = false; }
  // Hands every microphone frame that is ready to `handler`, in order; returns how many.
  std::size_t drain(const FrameHandler& handler);
  // The microphone stream ended: hands every microphone sample still held to `handler`, in
  // order and without waiting for the reference, the last part of a frame padded with
  // silence to a whole frame. Returns how many microphone samples that was (the padding
  // after them is not the microphone's).
  std::size_t flush(const FrameHandler& handler);

 private:
  // Samples of one stream and the capture time of the first of them.
  struct TimedSamples {
    std::vector<std::int16_t> samples;
    std::optional<CaptureClock::time_point> frontTime;
    CaptureClock::time_point endTime(double sampleRate) const;
    void append(const std::int16_t* data, std::size_t count, CaptureClock::time_point time, double sampleRate,
                std::chrono::microseconds maxJitter);
    void dropFront(std::size_t count, double sampleRate);
  };

  CaptureClock::duration samplesDuration(std::size_t count) const;
  std::size_t samplesIn(CaptureClock::duration duration) const;
  void dropStaleReference(CaptureClock::time_point windowStart);

  Options options_;
  bool expectReference_;
  TimedSamples microphone_;
  TimedSamples reference_;
  std::vector<std::int16_t> silence_;
};

}  // namespace quillvane::app
