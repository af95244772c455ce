/*
 * Passes audio buffers between threads under one mutex, with a condition variable to wake the
 * consumer. Finishing closes the queue to new buffers but leaves the queued ones to be popped.
 */
#include "app/capture/pcm-buffer-queue.h"

namespace quillvane::app {

void PcmBufferQueue::push(PcmBuffer buffer) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    buffers_.push_back(std::move(buffer));
  }
  available_.notify_one();
}

void PcmBufferQueue::finish(std::string failureReason) {
  {
    std::lock_guard lock(mutex_);
    if (finished_) return;
    finished_ = true;
    failureReason_ = std::move(failureReason);
  }
  available_.notify_all();
}

std::optional<PcmBuffer> PcmBufferQueue::pop() {
  std::unique_lock lock(mutex_);
  // The predicate is rechecked on each wake-up, so a spurious one returns nothing early. With two
  // buffers queued at finish(), two more pops succeed and the third returns nothing.
  available_.wait(lock, [this] { return finished_ || !buffers_.empty(); });
  if (buffers_.empty()) return std::nullopt;
  PcmBuffer buffer = std::move(buffers_.front());
  buffers_.pop_front();
  return buffer;
}

bool PcmBufferQueue::isFinished() const {
  std::lock_guard lock(mutex_);
  return finished_;
}

std::string PcmBufferQueue::failureReason() const {
  std::lock_guard lock(mutex_);
  return failureReason_;
}

}  // namespace quillvane::app
