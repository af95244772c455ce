/*
 * Describes sample layouts, allocates storage for them and joins two buffers into one. A format
 * decides how many planes there are and how many bytes a frame takes in each; allocation, typed
 * access and joining all rely on those two figures. Typed access checks the sample format before
 * casting the raw bytes.
 */
#include "app/capture/pcm-buffer.h"

#include <cstring>

#include "app/document/app-log.h"

namespace quillvane::app {

std::size_t PcmFormat::bytesPerSample() const {
  switch (sampleFormat) {
    case SampleFormat::int16:
      return 2;
    case SampleFormat::int32:
    case SampleFormat::float32:
      return 4;
    case SampleFormat::float64:
      return 8;
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above.
  return 4;
}

std::string PcmFormat::description() const {
  // Indexed by the enumerator's value, so the names must stay in the order of SampleFormat.
  static const char* const names[] = {"Int16", "Int32", "Float32", "Float64"};
  char rate[32];
  std::snprintf(rate, sizeof rate, "%g", sampleRate);
  return std::to_string(channelCount) + " ch, " + rate + " Hz, " + names[static_cast<int>(sampleFormat)] +
         (interleaved ? ", interleaved" : ", deinterleaved");
}

// The constructor is private, so a buffer made here has a valid format and at least one frame of
// capacity.
std::optional<PcmBuffer> PcmBuffer::make(const PcmFormat& format, std::uint32_t frameCapacity) {
  if (!format.isValid() || frameCapacity == 0) return std::nullopt;
  return PcmBuffer(format, frameCapacity);
}

PcmBuffer::PcmBuffer(const PcmFormat& format, std::uint32_t frameCapacity)
    : format_(format), frameCapacity_(frameCapacity) {
  planes_.resize(format.planeCount());
  // resize() zero-fills the bytes, so a new buffer holds silence. 480 stereo float32 frames take
  // one plane of 3840 bytes when interleaved, or two planes of 1920 when not.
  for (auto& plane : planes_) plane.resize(static_cast<std::size_t>(frameCapacity) * bytesPerPlaneFrame());
}

std::size_t PcmBuffer::bytesPerPlaneFrame() const {
  return format_.bytesPerSample() * (format_.interleaved ? format_.channelCount : 1);
}

std::byte* PcmBuffer::planeBytes(std::uint32_t plane) {
  return plane < planes_.size() ? planes_[plane].data() : nullptr;
}

const std::byte* PcmBuffer::planeBytes(std::uint32_t plane) const {
  return plane < planes_.size() ? planes_[plane].data() : nullptr;
}

std::int16_t* PcmBuffer::int16ChannelData(std::uint32_t plane) {
  return format_.sampleFormat == SampleFormat::int16 ? reinterpret_cast<std::int16_t*>(planeBytes(plane)) : nullptr;
}

const std::int16_t* PcmBuffer::int16ChannelData(std::uint32_t plane) const {
  return format_.sampleFormat == SampleFormat::int16 ? reinterpret_cast<const std::int16_t*>(planeBytes(plane))
                                                     : nullptr;
}

float* PcmBuffer::floatChannelData(std::uint32_t plane) {
  return format_.sampleFormat == SampleFormat::float32 ? reinterpret_cast<float*>(planeBytes(plane)) : nullptr;
}

const float* PcmBuffer::floatChannelData(std::uint32_t plane) const {
  return format_.sampleFormat == SampleFormat::float32 ? reinterpret_cast<const float*>(planeBytes(plane)) : nullptr;
}

std::optional<PcmBuffer> concatenateBuffers(const PcmBuffer& earlier, const PcmBuffer& later) {
  // Added in 64 bits, because the sum of two 32-bit lengths can wrap. Two empty buffers give a
  // total of 0, which make() refuses, so the result is nothing.
  const std::uint64_t total = std::uint64_t{earlier.frameLength()} + later.frameLength();
  if (total > UINT32_MAX) return std::nullopt;
  auto merged = PcmBuffer::make(earlier.format(), static_cast<std::uint32_t>(total));
  if (!merged) return std::nullopt;
  merged->setFrameLength(static_cast<std::uint32_t>(total));
  merged->setCaptureTime(earlier.captureTime());
  // When only the later buffer has a time, the start is worked out backwards from it: 4800 earlier
  // frames at 48000 Hz last 0.1 s, so the merged buffer begins 100 ms before the later one.
  if (!earlier.captureTime() && later.captureTime() && earlier.format().sampleRate > 0) {
    merged->setCaptureTime(*later.captureTime() -
                           std::chrono::duration_cast<CaptureClock::duration>(
                               std::chrono::duration<double>(earlier.frameLength() / earlier.format().sampleRate)));
  }
  const SampleFormat sampleFormat = earlier.format().sampleFormat;
  // This return comes before the layout checks below, so an int32 or float64 join yields zeros
  // even when the two layouts differ.
  if (sampleFormat != SampleFormat::int16 && sampleFormat != SampleFormat::float32) {
    logError("Unsupported audio format");
    return merged;
  }
  const std::size_t frameBytes = earlier.bytesPerPlaneFrame();
  // The later buffer is read in the earlier one's layout: it must have as many bytes per frame.
  if (later.bytesPerPlaneFrame() != frameBytes) return std::nullopt;
  for (std::uint32_t plane = 0; plane < earlier.format().planeCount(); ++plane) {
    const std::byte* first = earlier.planeBytes(plane);
    const std::byte* second = later.planeBytes(plane);
    std::byte* out = merged->planeBytes(plane);
    // The loop follows the earlier buffer's planes. If it has two and the later one is mono, the
    // later plane 1 is null and the join fails; extra planes in the later buffer are not read.
    if (first == nullptr || second == nullptr || out == nullptr) return std::nullopt;
    // Sizes use the frame length, not the capacity, so unused room at the end of the earlier
    // buffer leaves no gap. 480 mono float32 frames put the later samples at byte 1920.
    const std::size_t firstBytes = std::size_t{earlier.frameLength()} * frameBytes;
    if (firstBytes > 0) std::memcpy(out, first, firstBytes);
    if (later.frameLength() > 0) std::memcpy(out + firstBytes, second, std::size_t{later.frameLength()} * frameBytes);
  }
  return merged;
}

}  // namespace quillvane::app
