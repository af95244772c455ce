/*
 * Looks up and removes streams under the registry's lock, handing out shared ownership.
 */
#include "core/stream-registry.h"

#include <stdexcept>
#include <string>

namespace quillvane {

void StreamRegistry::remove(int32_t id) {
  // Declared before the locked block so that it outlives the lock guard: if this is the last
  // reference, the stream's destructor runs with the mutex already released.
  std::shared_ptr<TranscriberStream> removed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto entry = streams_.find(id);
    if (entry == streams_.end()) return;
    removed = std::move(entry->second);
    streams_.erase(entry);
  }
}

std::shared_ptr<TranscriberStream> StreamRegistry::find(int32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto entry = streams_.find(id);
  if (entry != streams_.end()) return entry->second;
  std::string message =
      "Stream with ID " + std::to_string(id) + " not found in " + std::to_string(streams_.size()) + " streams: ";
  for (const auto& [stream_id, stream] : streams_) message += "ID: " + std::to_string(stream_id) + "\n";
  throw std::runtime_error(message);
}

}  // namespace quillvane
