// The echo-cancelled microphone on PulseAudio: the chosen input source recorded at 44.1 kHz
// 16-bit mono, cleaned of what the default output plays (its monitor, recorded alongside,
// is the canceller's reference), converted to 24 kHz 16-bit and queued for the pipeline.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/capture/audio-converter.h"
#include "app/capture/microphone-source.h"
#include "app/platform/echo-canceller.h"
#include "app/platform/echo-frame-pairer.h"
#include "app/platform/pulse-connection.h"
#include "app/platform/pulse-record-stream.h"

namespace quillvane::app {

class MicrophonePCMSampleVendor : public MicrophoneSource {
 public:
  static constexpr double kVoiceProcessingInputSampleRate = 44100.0;
  static constexpr std::chrono::seconds kConnectTimeout{3};
  static PcmFormat renderedFormat() { return {SampleFormat::int16, kVoiceProcessingInputSampleRate, 1, true}; }

  // SpeexDSP by default: it keeps the near-end speech during double talk where the WebRTC
  // canceller loses several dB of it (bench/aec-bench).
  explicit MicrophonePCMSampleVendor(EchoCancellerKind canceller = EchoCancellerKind::speex);
  ~MicrophonePCMSampleVendor() override;

  // Throws MicrophoneSourceError with the message of the step that failed.
  std::shared_ptr<PcmBufferQueue> start(std::optional<std::uint32_t> deviceId) override;
  // Every sample captured up to the stop is queued before the queue ends: the frames still
  // waiting to be paired with the reference and what the converter holds back.
  void stop() override;

  // The rendered (echo-cancelled) samples converted to the output format; nothing on failure.
  std::optional<PcmBuffer> convertPCM16BufferToExpectedSampleRate(const PcmBuffer& buffer);

 private:
  bool setUp(std::optional<std::uint32_t> deviceId, std::string& message, std::string& detail);
  void processFrames();
  void renderAndQueue(bool flush);
  void queueRemainder();
  void microphoneEnded();
  void releaseStreams() noexcept;

  EchoCancellerKind cancellerKind_;
  std::unique_ptr<PulseConnection> connection_;
  std::unique_ptr<PulseRecordStream> microphone_;
  std::unique_ptr<PulseRecordStream> reference_;
  std::unique_ptr<EchoCanceller> canceller_;
  std::unique_ptr<AudioConverter> audioConverter_;
  std::shared_ptr<PcmBufferQueue> continuation_;
  std::string sourceName_;
  // Loop thread only, or the stopping thread once the streams are closed: the two signals
  // matched by time, the cleaned frames of one pass, and whether what was left inside at the
  // end has been queued (the converter takes no more input after that).
  std::unique_ptr<EchoFramePairer> pairer_;
  std::vector<std::int16_t> rendered_;
  bool remainderQueued_ = false;
};

MicrophoneSourceFactory pulseMicrophoneFactory(EchoCancellerKind canceller = EchoCancellerKind::speex);

}  // namespace quillvane::app
