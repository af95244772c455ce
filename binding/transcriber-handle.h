// Shared ownership of one engine transcriber handle (internal to the binding). The
// Transcriber and each of its streams hold it, so the engine transcriber is freed when
// the last of them is gone, or earlier by an explicit close.
//
// Every engine call on the transcriber or its streams runs through call(), which counts
// it as in flight until it returns. A returned transcript points into the engine's
// memory and is copied inside the call, so freeing waits for the calls in flight: the
// copy never reads a stream that was freed under it. A call that begins once the free
// has begun throws QuillvaneError::invalidHandle, as the engine does for a freed handle.
#ifndef QUILLVANE_VOICE_TRANSCRIBER_HANDLE_H
#define QUILLVANE_VOICE_TRANSCRIBER_HANDLE_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "quillvane-api.h"
#include "quillvane-error.h"

namespace QuillvaneVoice {

class TranscriberHandle {
 public:
  TranscriberHandle(const QuillvaneAPI& api, int32_t value) : api_(api), value_(value) {}
  ~TranscriberHandle() { free(); }
  TranscriberHandle(const TranscriberHandle&) = delete;
  TranscriberHandle& operator=(const TranscriberHandle&) = delete;

  int32_t value() const { return value_; }
  // Whether the engine transcriber (and with it every one of its streams) is gone or going.
  bool isFreed() const {
    std::lock_guard lock(mutex_);
    return freed_;
  }

  // Runs `engineCall(value())` as a call in flight and returns its result; throws
  // invalidHandle without running it once the transcriber is freed or being freed.
  template <typename EngineCall>
  auto call(EngineCall&& engineCall) {
    const CallInFlight inFlight(*this);
    return engineCall(value_);
  }

  // Frees the engine transcriber once, after the calls in flight have returned; later
  // calls do nothing. Must not be called from inside call().
  void free() noexcept {
    {
      std::unique_lock lock(mutex_);
      if (freed_) return;
      freed_ = true;
      callsDone_.wait(lock, [this] { return callsInFlight_ == 0; });
    }
    api_.freeTranscriber(value_);
  }

 private:
  class CallInFlight {
   public:
    explicit CallInFlight(TranscriberHandle& handle) : handle_(handle) {
      std::lock_guard lock(handle_.mutex_);
      if (handle_.freed_) throw QuillvaneError::invalidHandle("Invalid handle");
      ++handle_.callsInFlight_;
    }
    ~CallInFlight() {
      std::lock_guard lock(handle_.mutex_);
      if (--handle_.callsInFlight_ == 0) handle_.callsDone_.notify_all();
    }
    CallInFlight(const CallInFlight&) = delete;
    CallInFlight& operator=(const CallInFlight&) = delete;

   private:
    TranscriberHandle& handle_;
  };

  const QuillvaneAPI& api_;
  const int32_t value_;
  mutable std::mutex mutex_;
  std::condition_variable callsDone_;
  int callsInFlight_ = 0;
  bool freed_ = false;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_TRANSCRIBER_HANDLE_H
