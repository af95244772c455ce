/*
 * Loads an engine transcriber and hands out streams that run on it. The handle is kept in a
 * TranscriberHandle shared with each stream created here, so it can outlive this object. The
 * shortcut operations go through getDefaultStream(), which creates that stream on first use, so
 * even a removal can create an engine stream and throw.
 */
#include "transcriber.h"

#include <utility>

#include "bundle-locator.h"
#include "quillvane-error.h"
#include "transcriber-handle.h"

namespace QuillvaneVoice {

Transcriber::Transcriber(std::string modelPath, ModelArch modelArch, const std::vector<TranscriberOption>& options)
    : api_(QuillvaneAPI::shared()), modelPath_(std::move(modelPath)), modelArch_(modelArch) {
  const int32_t result = api_.loadTranscriberFromFiles(modelPath_, modelArch_, options);
  // Only negative results are errors, so 0 is a valid handle. Throwing before owner_ is set means
  // no free is attempted for a failed load.
  if (result < 0) {
    std::string text = api_.errorToString(result);
    if (text.empty()) text = "Unknown error";
    throw QuillvaneError::custom("Failed to load transcriber: " + text, result);
  }
  handle_ = result;
  owner_ = std::make_shared<TranscriberHandle>(api_, handle_);
}

// Dropping owner_ gives up only this object's share: streams from createStream() may still hold
// theirs, and the last holder frees the engine transcriber.
Transcriber::~Transcriber() {
  // The default stream goes first, while its engine transcriber still exists.
  defaultStream_.reset();
  owner_.reset();
}

void Transcriber::close() noexcept {
  // owner_ is kept after the free, so later engine calls throw invalidHandle instead of
  // dereferencing null. The free waits for calls in flight.
  if (owner_) owner_->free();
}

int32_t Transcriber::getVersion() const { return api_.getVersion(); }

Transcript Transcriber::transcribeWithoutStreaming(std::span<const float> audioData, int32_t sampleRate,
                                                   uint32_t flags) {
  return owner_->call(
      [&](int32_t transcriber) { return api_.transcribeWithoutStreaming(transcriber, audioData, sampleRate, flags); });
}

std::unique_ptr<Stream> Transcriber::createStream(double updateInterval, uint32_t flags) {
  const int32_t stream = owner_->call([&](int32_t transcriber) { return api_.createStream(transcriber, flags); });
  return std::make_unique<Stream>(owner_, api_, stream, updateInterval);
}

Stream& Transcriber::getDefaultStream() {
  if (defaultStream_) return *defaultStream_;
  int32_t stream;
  try {
    stream = owner_->call([&](int32_t transcriber) { return api_.createStream(transcriber, 0); });
  } catch (const QuillvaneError&) {
    // The engine's own code is replaced by -1. defaultStream_ stays null, so the next use tries
    // again.
    throw QuillvaneError::custom("Failed to create default stream", -1);
  }
  defaultStream_ = std::make_unique<Stream>(owner_, api_, stream, 0.5);
  return *defaultStream_;
}

void Transcriber::start() { getDefaultStream().start(); }

void Transcriber::stop() { getDefaultStream().stop(); }

// With the 0.5 s interval, 12000 samples at 48000 Hz add 0.25 s and bring no transcript; 12000
// more reach 0.5 s and do. Before start() the samples are dropped.
void Transcriber::addAudio(std::span<const float> samples, int32_t sampleRate) {
  getDefaultStream().addAudio(samples, sampleRate);
}

Transcript Transcriber::updateTranscription() { return getDefaultStream().updateTranscription(0); }

void Transcriber::addListener(TranscriptEventCallback callback) { getDefaultStream().addListener(std::move(callback)); }

void Transcriber::addListener(std::shared_ptr<TranscriptEventListener> listener) {
  getDefaultStream().addListener(std::move(listener));
}

void Transcriber::removeListener(const TranscriptEventCallback& callback) {
  getDefaultStream().removeListener(callback);
}

void Transcriber::removeListener(const std::shared_ptr<TranscriptEventListener>& listener) {
  getDefaultStream().removeListener(listener);
}

void Transcriber::removeAllListeners() { getDefaultStream().removeAllListeners(); }

std::filesystem::path Transcriber::frameworkBundle() { return locateFrameworkBundle(); }

}  // namespace QuillvaneVoice
