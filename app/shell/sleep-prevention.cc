/*
 * Turns repeated take and release calls into at most one outstanding backend inhibitor, with held_
 * tracking the attempt and result_ its outcome.
 */
#include "app/shell/sleep-prevention.h"

#include <cstdio>

namespace quillvane::app {

void SleepPrevention::take(const std::string& reason) {
  if (held_) return;
  result_ = backend_->inhibit(reason, id_);
  held_ = true;
  if (result_ != 0) {
    std::printf("Failed to create sleep prevention assertion. Error: %d\n", result_);
  } else {
    std::printf("Sleep prevention assertion created successfully.\n");
  }
  std::fflush(stdout);
}

void SleepPrevention::release() {
  if (!held_) return;
  // After a failed take id_ names no inhibitor, so only the state is cleared, letting a later take
  // try again.
  if (result_ == 0) backend_->release(id_);
  result_ = 0;
  held_ = false;
  std::printf("Sleep prevention assertion released. System can now sleep normally.\n");
  std::fflush(stdout);
}

}  // namespace quillvane::app
