// Audio buffers of the capture pipeline: a format and per-channel sample storage.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::app {

// The clock of capture times: monotonic, so that a change of the wall clock never moves audio.
using CaptureClock = std::chrono::steady_clock;

enum class SampleFormat { int16, int32, float32, float64 };

struct PcmFormat {
  SampleFormat sampleFormat = SampleFormat::float32;
  double sampleRate = 0;
  std::uint32_t channelCount = 0;
  // Interleaved buffers keep all channels in one plane; the others one plane per channel.
  bool interleaved = false;

  bool operator==(const PcmFormat&) const = default;
  bool isValid() const { return sampleRate > 0 && channelCount > 0; }
  std::size_t bytesPerSample() const;
  std::uint32_t planeCount() const { return interleaved ? 1 : channelCount; }
  // "2 ch, 48000 Hz, Float32, deinterleaved", for log lines.
  std::string description() const;

  // The pipeline's own format: 48 kHz mono 32-bit float, not interleaved.
  static PcmFormat documentFormat() { return {SampleFormat::float32, 48000.0, 1, false}; }
};

class PcmBuffer {
 public:
  // Nothing when the format is invalid or the capacity is 0. The frame length starts at 0.
  static std::optional<PcmBuffer> make(const PcmFormat& format, std::uint32_t frameCapacity);

  const PcmFormat& format() const { return format_; }
  std::uint32_t frameCapacity() const { return frameCapacity_; }
  std::uint32_t frameLength() const { return frameLength_; }
  // Clamped to the capacity.
  void setFrameLength(std::uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }

  // When the first frame was captured (played, for the output's monitor); nothing when the
  // source does not say.
  std::optional<CaptureClock::time_point> captureTime() const { return captureTime_; }
  void setCaptureTime(std::optional<CaptureClock::time_point> time) { captureTime_ = time; }

  // The samples of one plane (a channel, or all channels when interleaved), or null when
  // the plane does not exist or the samples are of another type.
  std::int16_t* int16ChannelData(std::uint32_t plane);
  const std::int16_t* int16ChannelData(std::uint32_t plane) const;
  float* floatChannelData(std::uint32_t plane);
  const float* floatChannelData(std::uint32_t plane) const;
  // The bytes of one plane, whatever the sample type (null when the plane does not exist).
  std::byte* planeBytes(std::uint32_t plane);
  const std::byte* planeBytes(std::uint32_t plane) const;
  // Bytes of one frame within a plane.
  std::size_t bytesPerPlaneFrame() const;

 private:
  PcmBuffer(const PcmFormat& format, std::uint32_t frameCapacity);

  PcmFormat format_;
  std::uint32_t frameCapacity_ = 0;
  std::uint32_t frameLength_ = 0;
  std::vector<std::vector<std::byte>> planes_;
  std::optional<CaptureClock::time_point> captureTime_;
};

// The later buffer appended to the earlier one, in the earlier one's format and with its
// capture time; nothing when the new buffer cannot be made or a plane is missing. 16-bit and
// 32-bit float samples are copied; other formats log "Unsupported audio format" and give a
// buffer of the right length that holds zeros.
std::optional<PcmBuffer> concatenateBuffers(const PcmBuffer& earlier, const PcmBuffer& later);

}  // namespace quillvane::app
