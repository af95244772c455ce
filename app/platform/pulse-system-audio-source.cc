/*
 * Captures what the default output is playing by recording its monitor source. start() connects,
 * asks for the default sink and its details, and opens a float stream whose data reaches
 * deliver(), which splits it into planes for the buffer handler. The members stream_ and
 * connection_ are filled last, so they stay empty when start() throws. stop() undoes this in
 * reverse, and a new start() is refused until it has run, even if the stream has reported its end.
 */
#include "app/platform/pulse-system-audio-source.h"

#include <cstring>

#include "app/platform/pulse-server-info.h"

namespace quillvane::app {

PulseSystemAudioSource::PulseSystemAudioSource() = default;

PulseSystemAudioSource::~PulseSystemAudioSource() { stop(); }

// Uses a throwaway connection, so a running capture is not touched.
bool PulseSystemAudioSource::isServerReachable() {
  PulseConnection probe("Quillvane");
  std::string error;
  return probe.connect(kConnectTimeout, error);
}

void PulseSystemAudioSource::start(BufferHandler onBuffer, EndHandler onEnd) {
  if (stream_) throw SystemAudioSourceError("System audio capture is already running");
  auto connection = std::make_unique<PulseConnection>("Quillvane");
  std::string error;
  if (!connection->connect(kConnectTimeout, error)) {
    throw SystemAudioSourceError("Could not connect to the audio server: " + error);
  }
  PulseConnection::Lock lock(*connection);
  const auto defaults = queryDefaults(*connection);
  if (!defaults || defaults->defaultSinkName.empty()) throw SystemAudioSourceError("No audio output to capture");
  const auto sink = querySink(*connection, defaults->defaultSinkName);
  if (!sink) throw SystemAudioSourceError("The audio output \"" + defaults->defaultSinkName + "\" is not available");
  sinkName_ = defaults->defaultSinkName;
  // Only the sample type changes; rate and channel count stay the sink's. At 48000 Hz the delivery
  // size below is 48000 / 50 = 960 frames.
  pa_sample_spec sampleFormat = sink->sampleFormat;
  sampleFormat.format = PA_SAMPLE_FLOAT32LE;
  // Set before the stream opens, as is onBuffer_, because deliver() reads both.
  format_ = PcmFormat{SampleFormat::float32, static_cast<double>(sampleFormat.rate), sampleFormat.channels, false};
  onBuffer_ = std::move(onBuffer);
  // Declared after the lock and the connection, so if opening fails the stream is destroyed first,
  // while the lock is still held.
  auto stream = std::make_unique<PulseRecordStream>(*connection);
  const std::string sinkName = sinkName_;
  auto ended = [onEnd, sinkName] {
    if (onEnd) onEnd("the audio output \"" + sinkName + "\" is no longer available");
  };
  // 20 ms deliveries.
  if (!stream->open(
          "Quillvane system audio", sink->monitorSourceName, sampleFormat, sampleFormat.rate / 50,
          [this](const void* data, std::size_t bytes, CaptureClock::time_point captureTime) {
            deliver(data, bytes, captureTime);
          },
          ended, error)) {
    throw SystemAudioSourceError("Could not record the audio output: " + error);
  }
  stream_ = std::move(stream);
  connection_ = std::move(connection);
}

// On the loop's thread: interleaved float frames become one buffer with a plane per channel.
void PulseSystemAudioSource::deliver(const void* data, std::size_t bytes, CaptureClock::time_point captureTime) {
  const std::uint32_t channels = format_.channelCount;
  // For stereo, 7680 bytes / (4 * 2) gives 960 frames; a trailing partial frame is dropped.
  const auto frames = static_cast<std::uint32_t>(bytes / (sizeof(float) * channels));
  auto buffer = PcmBuffer::make(format_, frames);
  if (!buffer || !onBuffer_) return;
  buffer->setFrameLength(frames);
  buffer->setCaptureTime(captureTime);
  const auto* samples = static_cast<const float*>(data);
  for (std::uint32_t channel = 0; channel < channels; ++channel) {
    float* plane = buffer->floatChannelData(channel);
    // In stereo, frame 3 of channel 1 comes from samples[3 * 2 + 1], the eighth value.
    for (std::uint32_t frame = 0; frame < frames; ++frame) plane[frame] = samples[frame * channels + channel];
  }
  onBuffer_(*buffer);
}

void PulseSystemAudioSource::stop() {
  if (!connection_) return;
  {
    // The inner scope releases the lock before connection_, which it refers to, is destroyed.
    PulseConnection::Lock lock(*connection_);
    if (stream_) stream_->close();
  }
  stream_.reset();
  connection_.reset();
  onBuffer_ = nullptr;
}

SystemAudioSourceFactory pulseSystemAudioSourceFactory() {
  return [] { return std::make_unique<PulseSystemAudioSource>(); };
}

}  // namespace quillvane::app
