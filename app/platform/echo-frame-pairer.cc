/*
 * Keeps two queues of samples, each with the capture time of its first sample, and matches them by
 * that time. Adding appends to a queue and turns late arrivals into silence. Draining takes whole
 * microphone frames from the front, looks for the reference captured referenceLead earlier, and
 * passes both to the handler, or silence when no reference fits. The front time advances with the
 * samples removed, so samples must leave a queue through dropFront.
 */
#include "app/platform/echo-frame-pairer.h"

#include <algorithm>
#include <cmath>

namespace quillvane::app {
namespace {

// The reference kept when the microphone delivers nothing (before it starts, or stalled).
constexpr double kMaxReferenceSeconds = 5.0;

CaptureClock::duration durationOf(std::size_t count, double sampleRate) {
  return std::chrono::duration_cast<CaptureClock::duration>(
      std::chrono::duration<double>(static_cast<double>(count) / sampleRate));
}

}  // namespace

// Without a front time this counts from the clock's epoch, so callers check frontTime first.
CaptureClock::time_point EchoFramePairer::TimedSamples::endTime(double sampleRate) const {
  return frontTime.value_or(CaptureClock::time_point{}) + durationOf(samples.size(), sampleRate);
}

void EchoFramePairer::TimedSamples::append(const std::int16_t* data, std::size_t count, CaptureClock::time_point time,
                                           double sampleRate, std::chrono::microseconds maxJitter) {
  if (!frontTime) {
    frontTime = time;
  } else {
    // Frames that came later than the ones before them left a gap: it is kept as silence.
    const auto expected = endTime(sampleRate);
    if (samples.empty() && time + maxJitter < expected) {
      // Nothing waits, so the stream can simply start again from its new time.
      frontTime = time;
    } else if (time > expected + maxJitter) {
      // With 10 ms held from time 0, a block stamped 60 ms is 50 ms late, so at 44100 Hz 2205
      // zeros go in before it. A delay within maxJitter adds nothing, and the block's own time is
      // ignored.
      const auto gap = std::chrono::duration<double>(time - expected).count();
      samples.insert(samples.end(), static_cast<std::size_t>(std::llround(gap * sampleRate)), 0);
    }
  }
  samples.insert(samples.end(), data, data + count);
}

void EchoFramePairer::TimedSamples::dropFront(std::size_t count, double sampleRate) {
  const std::size_t dropped = std::min(count, samples.size());
  samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(dropped));
  // The front time stays set when the queue empties, so the next append still measures its gap
  // from where the stream left off.
  if (frontTime) *frontTime += durationOf(dropped, sampleRate);
}

EchoFramePairer::EchoFramePairer(Options options, bool expectReference)
    : options_(options), expectReference_(expectReference), silence_(options.frameSize, 0) {}

CaptureClock::duration EchoFramePairer::samplesDuration(std::size_t count) const {
  return durationOf(count, options_.sampleRate);
}

std::size_t EchoFramePairer::samplesIn(CaptureClock::duration duration) const {
  const double seconds = std::chrono::duration<double>(duration).count();
  // A negative duration would wrap to a huge count as size_t. Rounding undoes the truncation to
  // clock ticks in durationOf.
  return seconds <= 0 ? 0 : static_cast<std::size_t>(std::llround(seconds * options_.sampleRate));
}

void EchoFramePairer::addMicrophone(const std::int16_t* samples, std::size_t count,
                                    CaptureClock::time_point captureTime) {
  microphone_.append(samples, count, captureTime, options_.sampleRate, options_.maxJitter);
}

void EchoFramePairer::addReference(const std::int16_t* samples, std::size_t count,
                                   CaptureClock::time_point captureTime) {
  reference_.append(samples, count, captureTime, options_.sampleRate, options_.maxJitter);
  // Reference older than the next microphone frame's window is never used.
  if (microphone_.frontTime) dropStaleReference(*microphone_.frontTime - options_.referenceLead);
  const auto limit = static_cast<std::size_t>(kMaxReferenceSeconds * options_.sampleRate);
  if (reference_.samples.size() > limit) reference_.dropFront(reference_.samples.size() - limit, options_.sampleRate);
}

void EchoFramePairer::dropStaleReference(CaptureClock::time_point windowStart) {
  if (!reference_.frontTime || *reference_.frontTime >= windowStart) return;
  reference_.dropFront(samplesIn(windowStart - *reference_.frontTime), options_.sampleRate);
}

std::size_t EchoFramePairer::drain(const FrameHandler& handler) {
  const std::size_t frame = options_.frameSize;
  std::size_t handled = 0;
  while (microphone_.samples.size() >= frame) {
    const CaptureClock::time_point micTime = *microphone_.frontTime;
    const CaptureClock::time_point windowStart = micTime - options_.referenceLead;
    dropStaleReference(windowStart);
    // The reference must start less than half a frame after the window does. With 441-sample
    // frames and a 20 ms lead, a microphone frame at 100 ms has its window at 80 ms and accepts a
    // reference starting before about 85 ms.
    const bool referenceCovers = reference_.frontTime && reference_.samples.size() >= frame &&
                                 *reference_.frontTime < windowStart + samplesDuration(frame / 2);
    if (!referenceCovers && expectReference_) {
      // The reference for this frame may still come (it is captured after the frame's window
      // started); wait for it, but not for long.
      const bool stillToCome =
          !reference_.frontTime || reference_.endTime(options_.sampleRate) < windowStart + samplesDuration(frame);
      // Breaking leaves the frame queued for a later drain. Once the held microphone audio lasts
      // maxReferenceWait, the frame goes out against silence instead.
      if (stillToCome && samplesDuration(microphone_.samples.size()) < options_.maxReferenceWait) break;
    }
    // The pointers lead into the queues themselves, so they hold only during the call and the
    // handler must not add samples to this pairer.
    handler(microphone_.samples.data(), referenceCovers ? reference_.samples.data() : silence_.data(), micTime);
    microphone_.dropFront(frame, options_.sampleRate);
    if (referenceCovers) reference_.dropFront(frame, options_.sampleRate);
    ++handled;
  }
  return handled;
}

std::size_t EchoFramePairer::flush(const FrameHandler& handler) {
  // Must come before drain, which could otherwise stop to wait for the reference and leave samples
  // behind.
  expectReference_ = false;
  const std::size_t held = microphone_.samples.size();
  const std::size_t partial = held % options_.frameSize;
  // Holding 1000 samples with 441-sample frames leaves 118 over, so 323 zeros bring the queue to
  // 1323, three frames; the return value stays 1000.
  if (partial != 0) microphone_.samples.resize(held + options_.frameSize - partial, 0);
  drain(handler);
  return held;
}

}  // namespace quillvane::app
