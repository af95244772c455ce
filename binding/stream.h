// One engine stream: fed with audio, it asks the engine for a transcript after every
// `updateInterval` seconds of added audio and turns each transcript's line flags into
// events delivered, synchronously and in registration order, to its listeners.
//
// A stream is used from one thread at a time; events are delivered on the thread that
// called the operation, before it returns. Created by Transcriber::createStream or
// Transcriber::getDefaultStream.
#ifndef QUILLVANE_VOICE_STREAM_H
#define QUILLVANE_VOICE_STREAM_H

#include <cstdint>
#include <exception>
#include <memory>
#include <span>
#include <variant>
#include <vector>

#include "quillvane-api.h"
#include "transcript-event.h"
#include "transcript.h"

namespace QuillvaneVoice {

class TranscriberHandle;

// One registered listener: a callback or a shared listener object.
using ListenerWrapper = std::variant<TranscriptEventCallback, std::shared_ptr<TranscriptEventListener>>;

class Stream {
 public:
  // `transcriber` (not null) keeps the engine transcriber alive for as long as the stream
  // exists; every engine call of the stream runs through it.
  Stream(std::shared_ptr<TranscriberHandle> transcriber, const QuillvaneAPI& api, int32_t handle,
         double updateInterval);
  // Frees the engine stream (failures dropped) unless close() already did.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // Starts the engine stream (clearing its lines); the stream is then active. Throws.
  void start();
  // Makes the stream inactive, stops the engine stream (a failure is thrown), then asks
  // for the final transcript and delivers its events; a failure of that last request is
  // delivered as one TranscriptError instead of being thrown.
  void stop();
  bool isActive() const { return isActive_; }

  // Hands mono samples to the engine while active (dropped otherwise) and, after every
  // `updateInterval` seconds of added audio, asks for a transcript and delivers its
  // events. Throws engine failures.
  void addAudio(std::span<const float> samples, int32_t sampleRate);
  // Asks the engine for a transcript now, delivers its events and returns it. Throws.
  Transcript updateTranscription(uint32_t flags = 0);

  void addListener(TranscriptEventCallback callback);
  void addListener(std::shared_ptr<TranscriptEventListener> listener);
  // Callbacks cannot be compared: this removes every callback entry, whatever is passed.
  void removeListener(const TranscriptEventCallback& callback);
  // Removes every entry of that same object.
  void removeListener(const std::shared_ptr<TranscriptEventListener>& listener);
  void removeAllListeners();
  size_t listenerCount() const { return listeners_.size(); }

  // Frees the engine stream (failures dropped) and empties the listener list.
  void close() noexcept;

  int32_t getHandle() const { return handle_; }
  double updateInterval() const { return updateInterval_; }
  // Seconds of audio added while active, and its value at the last automatic update.
  double streamTime() const { return streamTime_; }
  double lastUpdateTime() const { return lastUpdateTime_; }

 private:
  Transcript transcribe(uint32_t flags);
  void emitLineEvents(const Transcript& transcript);
  void notifyListeners(const TranscriptEvent& event);
  void reportListenerFailure(std::exception_ptr failure);
  void freeEngineStream() noexcept;

  std::shared_ptr<TranscriberHandle> transcriber_;
  const QuillvaneAPI& api_;
  const int32_t handle_;
  const double updateInterval_;
  std::vector<ListenerWrapper> listeners_;
  double streamTime_ = 0;
  double lastUpdateTime_ = 0;
  bool isActive_ = false;
  bool closed_ = false;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_STREAM_H
