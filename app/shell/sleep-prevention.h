// Keeps the system awake while recording: one inhibitor for the whole application, taken
// once and released once, with its messages on standard output.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/sleep-inhibit-backend.h"

namespace quillvane::app {

class SleepPrevention {
 public:
  static constexpr char kRecordingReason[] = "Keeping the screen and system awake for a task";

  explicit SleepPrevention(std::unique_ptr<SleepInhibitBackend> backend) : backend_(std::move(backend)) {}
  ~SleepPrevention() { release(); }

  // Only when none is held; a failed attempt also counts as held until released.
  void take(const std::string& reason);
  void release();
  bool isHeld() const { return held_; }

 private:
  std::unique_ptr<SleepInhibitBackend> backend_;
  bool held_ = false;
  std::uint64_t id_ = 0;
  int result_ = 0;
};

}  // namespace quillvane::app
