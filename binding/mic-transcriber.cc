#include "mic-transcriber.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "audio-capture.h"
#include "quillvane-error.h"

namespace QuillvaneVoice {
namespace {

// The capture format for the requested rate and channel count, or none when they do not
// describe one (a rate that is not a whole number of samples per second, for example).
std::optional<AudioCaptureFormat> targetFormat(double sampleRate, int channels, const AudioCapture& capture) {
  const bool wholeRate =
      sampleRate >= 1 && sampleRate <= std::numeric_limits<int32_t>::max() && std::floor(sampleRate) == sampleRate;
  if (!wholeRate) return std::nullopt;
  const AudioCaptureFormat format{static_cast<int>(sampleRate), channels};
  if (!capture.supportsFormat(format)) return std::nullopt;
  return format;
}

}  // namespace

MicTranscriber::MicTranscriber(std::string modelPath, ModelArch modelArch, double updateInterval, double sampleRate,
                               int channels, uint32_t bufferSize, const std::vector<TranscriberOption>& options,
                               std::string sourceName)
    : transcriber_(std::make_unique<Transcriber>(std::move(modelPath), modelArch, options)),
      micStream_(transcriber_->createStream(updateInterval, 0)),
      sampleRate_(sampleRate),
      channels_(channels),
      bufferSize_(bufferSize),
      sourceName_(std::move(sourceName)) {}

MicTranscriber::~MicTranscriber() { close(); }

void MicTranscriber::start() {
  if (isListening_) return;
  std::unique_ptr<AudioCapture> capture = makePulseAudioCapture(sourceName_);
  // Reaching the audio server is this platform's microphone permission.
  if (!capture->connect()) throw QuillvaneError::custom("Microphone permission denied", -1);
  micStream_->start();
  const std::optional<AudioCaptureFormat> format = targetFormat(sampleRate_, channels_, *capture);
  if (!format) throw QuillvaneError::custom("Failed to create target audio format", -1);
  // Listening before the first delivery can arrive, so that no buffer is dropped.
  isListening_ = true;
  try {
    capture->start(*format, bufferSize_,
                   [this](std::span<const float> interleaved, size_t frames) { processBuffer(interleaved, frames); });
  } catch (...) {
    isListening_ = false;
    throw;
  }
  audioEngine_ = std::move(capture);
}

// Runs on the capture thread. The stream is fed the first channel at the target rate; a
// mono buffer is that channel already.
void MicTranscriber::processBuffer(std::span<const float> interleaved, size_t frames) {
  if (!isListening_ || frames == 0) return;
  std::span<const float> samples = interleaved.first(frames);
  std::vector<float> firstChannel;
  if (channels_ > 1) {
    firstChannel.resize(frames);
    const size_t stride = static_cast<size_t>(channels_);
    for (size_t i = 0; i < frames; ++i) firstChannel[i] = interleaved[i * stride];
    samples = firstChannel;
  }
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  try {
    micStream_->addAudio(samples, static_cast<int32_t>(sampleRate_));
  } catch (const std::exception& error) {
    std::printf("MicTranscriber: Error adding audio to stream: %s\n", error.what());
    std::fflush(stdout);
  }
}

void MicTranscriber::stop() {
  if (!isListening_.exchange(false)) return;
  if (audioEngine_) {
    audioEngine_->stop();  // no delivery runs once this returns
    audioEngine_.reset();
  }
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  micStream_->stop();
}

void MicTranscriber::close() noexcept {
  try {
    stop();
  } catch (...) {
  }
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  if (micStream_) micStream_->close();
  if (transcriber_) transcriber_->close();
}

void MicTranscriber::addListener(TranscriptEventCallback callback) {
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  micStream_->addListener(std::move(callback));
}

void MicTranscriber::addListener(std::shared_ptr<TranscriptEventListener> listener) {
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  micStream_->addListener(std::move(listener));
}

void MicTranscriber::removeListener(const TranscriptEventCallback& callback) {
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  micStream_->removeListener(callback);
}

void MicTranscriber::removeListener(const std::shared_ptr<TranscriptEventListener>& listener) {
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  micStream_->removeListener(listener);
}

void MicTranscriber::removeAllListeners() {
  std::lock_guard<std::recursive_mutex> lock(streamMutex_);
  micStream_->removeAllListeners();
}

}  // namespace QuillvaneVoice
