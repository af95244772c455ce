// Shared ownership of one engine transcriber handle (internal to the binding). The
// Transcriber and each of its streams hold it, so the engine transcriber is freed when
// the last of them is gone, or earlier by an explicit close.
#ifndef QUILLVANE_VOICE_TRANSCRIBER_HANDLE_H
#define QUILLVANE_VOICE_TRANSCRIBER_HANDLE_H

#include <atomic>
#include <cstdint>

#include "quillvane-api.h"

namespace QuillvaneVoice {

class TranscriberHandle {
 public:
  TranscriberHandle(const QuillvaneAPI& api, int32_t value) : api_(api), value_(value) {}
  ~TranscriberHandle() { free(); }
  TranscriberHandle(const TranscriberHandle&) = delete;
  TranscriberHandle& operator=(const TranscriberHandle&) = delete;

  int32_t value() const { return value_; }
  // Whether the engine transcriber (and with it every one of its streams) is gone.
  bool isFreed() const { return freed_.load(); }
  // Frees the engine transcriber once; later calls do nothing.
  void free() noexcept {
    if (!freed_.exchange(true)) api_.freeTranscriber(value_);
  }

 private:
  const QuillvaneAPI& api_;
  const int32_t value_;
  std::atomic<bool> freed_{false};
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_TRANSCRIBER_HANDLE_H
