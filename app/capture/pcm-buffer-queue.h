// A sequence of audio buffers from a capture thread to one consumer: unbounded (a slow
// consumer loses nothing), and it ends once finished, after the buffers already queued.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "app/capture/pcm-buffer.h"

namespace quillvane::app {

class PcmBufferQueue {
 public:
  // Ignored once finished.
  void push(PcmBuffer buffer);
  // Ends the sequence. A non-empty reason says why the capture ended on its own (the
  // device went away); the first finish wins.
  void finish(std::string failureReason = {});
  // The next buffer, waiting for one; nothing once the sequence has ended and is empty.
  std::optional<PcmBuffer> pop();
  bool isFinished() const;
  // Why the capture ended on its own; empty when it was stopped or is still running.
  std::string failureReason() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<PcmBuffer> buffers_;
  bool finished_ = false;
  std::string failureReason_;
};

}  // namespace quillvane::app
