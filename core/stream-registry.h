// The streams of one transcriber by id. The lock is held only to look a stream up, add or
// remove one: callers get shared ownership and work on the stream without it, and a stream
// removed while a call on it is still running lives until that call ends.
#ifndef QUILLVANE_STREAM_REGISTRY_H
#define QUILLVANE_STREAM_REGISTRY_H

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "core/transcriber-stream.h"

namespace quillvane {

class StreamRegistry {
 public:
  // Stores the stream made by `make(id)` under the next id (1, 2, ...; never reused) and
  // returns the id. A failing `make` uses up no id.
  template <typename Make>
  int32_t add(Make make) {
    std::lock_guard<std::mutex> lock(mutex_);
    const int32_t id = next_id_;
    streams_[id] = make(id);
    ++next_id_;
    return id;
  }

  // Removes the stream; an unknown id does nothing. The stream is destroyed outside the
  // lock, once no call uses it any more.
  void remove(int32_t id);

  // The stream, or the not-found error: "Stream with ID <id> not found in <n> streams: "
  // followed by "ID: <id>\n" for every stream.
  std::shared_ptr<TranscriberStream> find(int32_t id) const;

 private:
  mutable std::mutex mutex_;
  std::map<int32_t, std::shared_ptr<TranscriberStream>> streams_;
  int32_t next_id_ = 1;
};

}  // namespace quillvane

#endif  // QUILLVANE_STREAM_REGISTRY_H
