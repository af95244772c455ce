#include "stream.h"

#include <algorithm>
#include <utility>

#include "transcriber-handle.h"

namespace QuillvaneVoice {
namespace {

// Calls one listener entry with an event; a failure is thrown to the caller.
void deliver(const ListenerWrapper& entry, const TranscriptEvent& event) {
  if (const auto* callback = std::get_if<TranscriptEventCallback>(&entry)) {
    if (*callback) (*callback)(event);
  } else if (const auto& object = std::get<std::shared_ptr<TranscriptEventListener>>(entry)) {
    dispatchToListener(*object, event);
  }
}

}  // namespace

Stream::Stream(std::shared_ptr<TranscriberHandle> transcriber, const QuillvaneAPI& api, int32_t handle,
               double updateInterval)
    : transcriber_(std::move(transcriber)), api_(api), handle_(handle), updateInterval_(updateInterval) {}

Stream::~Stream() {
  if (!closed_) freeEngineStream();
}

void Stream::start() {
  transcriber_->call([&](int32_t transcriber) { api_.startStream(transcriber, handle_); });
  isActive_ = true;
}

void Stream::stop() {
  isActive_ = false;
  transcriber_->call([&](int32_t transcriber) { api_.stopStream(transcriber, handle_); });
  Transcript transcript;
  try {
    transcript = transcribe(TranscribeStreamFlags::flagForceUpdate);
  } catch (...) {
    notifyListeners(TranscriptError{std::nullopt, handle_, std::current_exception()});
    return;
  }
  emitLineEvents(transcript);
}

void Stream::addAudio(std::span<const float> samples, int32_t sampleRate) {
  if (!isActive_) return;
  transcriber_->call([&](int32_t transcriber) { api_.addAudioToStream(transcriber, handle_, samples, sampleRate, 0); });
  // The engine refuses rates of 0 or less for non-empty audio; an empty call adds no time.
  if (sampleRate > 0) streamTime_ += static_cast<double>(samples.size()) / static_cast<double>(sampleRate);
  if (streamTime_ - lastUpdateTime_ < updateInterval_) return;
  const Transcript transcript = transcribe(0);
  emitLineEvents(transcript);
  lastUpdateTime_ = streamTime_;
}

Transcript Stream::updateTranscription(uint32_t flags) {
  Transcript transcript = transcribe(flags);
  emitLineEvents(transcript);
  return transcript;
}

// The copy of the engine's transcript is made inside the call in flight, while the
// engine's memory for it cannot be freed by a close on another thread.
Transcript Stream::transcribe(uint32_t flags) {
  return transcriber_->call([&](int32_t transcriber) { return api_.transcribeStream(transcriber, handle_, flags); });
}

void Stream::addListener(TranscriptEventCallback callback) { listeners_.emplace_back(std::move(callback)); }

void Stream::addListener(std::shared_ptr<TranscriptEventListener> listener) {
  listeners_.emplace_back(std::move(listener));
}

void Stream::removeListener(const TranscriptEventCallback& /*callback*/) {
  std::erase_if(listeners_,
                [](const ListenerWrapper& entry) { return std::holds_alternative<TranscriptEventCallback>(entry); });
}

void Stream::removeListener(const std::shared_ptr<TranscriptEventListener>& listener) {
  std::erase_if(listeners_, [&](const ListenerWrapper& entry) {
    const auto* object = std::get_if<std::shared_ptr<TranscriptEventListener>>(&entry);
    return object != nullptr && object->get() == listener.get();
  });
}

void Stream::removeAllListeners() { listeners_.clear(); }

void Stream::close() noexcept {
  freeEngineStream();
  closed_ = true;
  listeners_.clear();
}

void Stream::freeEngineStream() noexcept {
  // A freed transcriber took its streams with it; asking again would only fail.
  if (transcriber_->isFreed()) return;
  try {
    transcriber_->call([&](int32_t transcriber) { api_.freeStream(transcriber, handle_); });
  } catch (...) {
  }
}

void Stream::emitLineEvents(const Transcript& transcript) {
  for (const TranscriptLine& line : transcript.lines) {
    if (line.isNew) {
      notifyListeners(LineStarted{line, handle_});
    } else if (line.isUpdated && !line.isComplete) {
      notifyListeners(LineUpdated{line, handle_});
    }
    if (line.hasTextChanged) notifyListeners(LineTextChanged{line, handle_});
    if (line.isComplete && line.isUpdated) notifyListeners(LineCompleted{line, handle_});
  }
}

// The walk uses the list as it was when the delivery began, so registration changes
// made by a listener take effect from the next event.
void Stream::notifyListeners(const TranscriptEvent& event) {
  const std::vector<ListenerWrapper> snapshot = listeners_;
  for (const ListenerWrapper& entry : snapshot) {
    try {
      deliver(entry, event);
    } catch (...) {
      reportListenerFailure(std::current_exception());
    }
  }
}

// Tells every current listener, from the first, that one failed; failures during this
// inner delivery are dropped.
void Stream::reportListenerFailure(std::exception_ptr failure) {
  const TranscriptEvent error = TranscriptError{std::nullopt, handle_, std::move(failure)};
  const std::vector<ListenerWrapper> current = listeners_;
  for (const ListenerWrapper& entry : current) {
    try {
      deliver(entry, error);
    } catch (...) {
    }
  }
}

}  // namespace QuillvaneVoice
