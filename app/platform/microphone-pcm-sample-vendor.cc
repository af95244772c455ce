#include "app/platform/microphone-pcm-sample-vendor.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "app/document/app-log.h"
#include "app/platform/pulse-server-info.h"
#include "app/platform/swr-audio-converter.h"

namespace quillvane::app {
namespace {

constexpr std::size_t kFrame = EchoCanceller::kFrameSize;

pa_sample_spec renderedSampleFormat() {
  pa_sample_spec sampleFormat{};
  sampleFormat.format = PA_SAMPLE_S16LE;
  sampleFormat.rate = static_cast<std::uint32_t>(MicrophonePCMSampleVendor::kVoiceProcessingInputSampleRate);
  sampleFormat.channels = 1;
  return sampleFormat;
}

}  // namespace

MicrophonePCMSampleVendor::MicrophonePCMSampleVendor(EchoCancellerKind canceller) : cancellerKind_(canceller) {}

MicrophonePCMSampleVendor::~MicrophonePCMSampleVendor() { stop(); }

std::shared_ptr<PcmBufferQueue> MicrophonePCMSampleVendor::start(std::optional<std::uint32_t> deviceId) {
  std::string message;
  std::string detail;
  if (!setUp(deviceId, message, detail)) {
    if (!detail.empty()) logError("Microphone set-up: %s", detail.c_str());
    releaseStreams();
    throw MicrophoneSourceError(message);
  }
  return continuation_;
}

// The set-up steps in order; false with the failing step's message (and the server's reason).
bool MicrophonePCMSampleVendor::setUp(std::optional<std::uint32_t> deviceId, std::string& message,
                                      std::string& detail) {
  // The audio server stands in for the voice-processing unit: reaching it is finding it.
  connection_ = std::make_unique<PulseConnection>("Quillvane");
  if (!connection_->connect(kConnectTimeout, detail)) {
    message = "Could not find an audio component with VoiceProcessingIO";
    return false;
  }
  canceller_ = makeEchoCanceller(cancellerKind_);
  if (!canceller_) {
    message = "Could not instantiate an audio component with VoiceProcessingIO";
    return false;
  }
  PulseConnection::Lock lock(*connection_);
  sourceName_.clear();
  if (deviceId) {
    const auto name = querySourceName(*connection_, *deviceId);
    if (!name) {
      message = "Could not set audio input device (ID: " + std::to_string(*deviceId) +
                ", error: " + std::to_string(pa_context_errno(connection_->context())) + ")";
      return false;
    }
    sourceName_ = *name;
  }
  // Ducking of other audio is left to the desktop's own policy: nothing to set per stream.
  microphone_ = std::make_unique<PulseRecordStream>(*connection_);
  reference_ = std::make_unique<PulseRecordStream>(*connection_);
  const pa_sample_spec sampleFormat = renderedSampleFormat();
  if (!pa_sample_spec_valid(&sampleFormat)) {
    message = "Could not set ASBD on the output scope of the mic bus";
    return false;
  }
  // The reference: what the default output plays. Without an output there is no echo, and
  // the microphone runs against silence.
  const auto defaults = queryDefaults(*connection_);
  const auto sink = defaults && !defaults->defaultSinkName.empty() ? querySink(*connection_, defaults->defaultSinkName)
                                                                   : std::nullopt;
  bool hasReference = false;
  std::string error;
  remainderQueued_ = false;
  pairer_ = std::make_unique<EchoFramePairer>(EchoFramePairer::Options{}, sink.has_value());
  if (sink) {
    hasReference = reference_->open(
        "Quillvane echo reference", sink->monitorSourceName, sampleFormat, kFrame,
        [this](const void* data, std::size_t bytes, CaptureClock::time_point captureTime) {
          pairer_->addReference(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t), captureTime);
          processFrames();
        },
        [this] {
          pairer_->referenceEnded();
          processFrames();
        },
        error);
    if (!hasReference) {
      logError("Echo cancellation runs without a reference: %s", error.c_str());
      pairer_->referenceEnded();
    }
  }
  continuation_ = std::make_shared<PcmBufferQueue>();
  if (!microphone_->open(
          "Quillvane microphone", sourceName_, sampleFormat, kFrame,
          [this](const void* data, std::size_t bytes, CaptureClock::time_point captureTime) {
            pairer_->addMicrophone(static_cast<const std::int16_t*>(data), bytes / sizeof(std::int16_t), captureTime);
            processFrames();
          },
          [this] { microphoneEnded(); }, detail)) {
    continuation_.reset();
    message = "Could not start the audio unit";
    return false;
  }
  sourceName_ = microphone_->sourceName();
  return true;
}

// On the loop's thread: every microphone frame ready is cleaned against the reference of
// its moment, and what was cleaned is converted and queued as one buffer.
void MicrophonePCMSampleVendor::processFrames() {
  if (!remainderQueued_) renderAndQueue(false);
}

// Cleans the frames the pairer hands over (with `flush`, every sample it still holds) and
// queues them converted.
void MicrophonePCMSampleVendor::renderAndQueue(bool flush) {
  rendered_.clear();
  std::optional<CaptureClock::time_point> firstFrameTime;
  const auto render = [&](const std::int16_t* mic, const std::int16_t* reference,
                          CaptureClock::time_point captureTime) {
    if (!firstFrameTime) firstFrameTime = captureTime;
    const std::size_t at = rendered_.size();
    rendered_.resize(at + kFrame);
    canceller_->process(mic, reference, rendered_.data() + at);
  };
  if (flush) {
    // The silence that filled the last frame up is not the microphone's: it is cut off.
    const std::size_t held = pairer_->flush(render);
    rendered_.resize(held);
  } else {
    pairer_->drain(render);
  }
  if (rendered_.empty()) return;
  auto rendered = PcmBuffer::make(renderedFormat(), static_cast<std::uint32_t>(rendered_.size()));
  if (!rendered) return;
  rendered->setFrameLength(static_cast<std::uint32_t>(rendered_.size()));
  std::copy(rendered_.begin(), rendered_.end(), rendered->int16ChannelData(0));
  rendered->setCaptureTime(firstFrameTime);
  auto converted = convertPCM16BufferToExpectedSampleRate(*rendered);
  if (converted && converted->frameLength() > 0 && continuation_) continuation_->push(std::move(*converted));
}

// Once the microphone stream has ended or been closed: the frames still waiting for their
// reference and the converter's last samples are queued, so the consumer gets every sample
// captured before it sees the end.
void MicrophonePCMSampleVendor::queueRemainder() {
  if (remainderQueued_ || !pairer_) return;
  remainderQueued_ = true;
  renderAndQueue(true);
  if (!audioConverter_) return;
  std::optional<PcmBuffer> held;
  try {
    held = audioConverter_->drain();
  } catch (const AudioConversionError& error) {
    std::printf("Error converting to expected sample rate: %s\n", error.what());
    return;
  }
  if (held && held->frameLength() > 0 && continuation_) continuation_->push(std::move(*held));
}

std::optional<PcmBuffer> MicrophonePCMSampleVendor::convertPCM16BufferToExpectedSampleRate(const PcmBuffer& buffer) {
  const PcmFormat output = outputFormat();
  if (!audioConverter_) {
    try {
      audioConverter_ = std::make_unique<SwrAudioConverter>(buffer.format(), output);
    } catch (const AudioConversionError&) {
      std::printf("There is no audio converter to use for PCM16 resampling\n");
      return std::nullopt;
    }
  }
  // Room for what this buffer gives plus what the converter may still hold.
  const auto capacity =
      static_cast<std::uint32_t>(std::ceil(output.sampleRate * buffer.frameLength() / buffer.format().sampleRate) + 64);
  auto converted = PcmBuffer::make(output, capacity);
  if (!converted) {
    std::printf("Could not create output buffer for PCM16 resampling\n");
    return std::nullopt;
  }
  try {
    audioConverter_->convert(buffer, *converted);
    converted->setCaptureTime(buffer.captureTime());
  } catch (const AudioConversionError& error) {
    std::printf("Error converting to expected sample rate: %s\n", error.what());
    return std::nullopt;
  }
  return converted;
}

void MicrophonePCMSampleVendor::microphoneEnded() {
  queueRemainder();
  if (continuation_) continuation_->finish("the input \"" + sourceName_ + "\" is no longer available");
}

void MicrophonePCMSampleVendor::stop() {
  if (connection_) {
    // A handler running now finishes first; none runs once the streams are closed, so what
    // they left inside can be taken out on this thread.
    PulseConnection::Lock lock(*connection_);
    if (microphone_) microphone_->close();
    if (reference_) reference_->close();
  }
  queueRemainder();
  if (continuation_) continuation_->finish();
  releaseStreams();
  continuation_.reset();
  audioConverter_.reset();
}

void MicrophonePCMSampleVendor::releaseStreams() noexcept {
  if (connection_) {
    PulseConnection::Lock lock(*connection_);
    if (microphone_) microphone_->close();
    if (reference_) reference_->close();
  }
  microphone_.reset();
  reference_.reset();
  connection_.reset();
  canceller_.reset();
  pairer_.reset();
}

MicrophoneSourceFactory pulseMicrophoneFactory(EchoCancellerKind canceller) {
  return [canceller] { return std::make_unique<MicrophonePCMSampleVendor>(canceller); };
}

}  // namespace quillvane::app
