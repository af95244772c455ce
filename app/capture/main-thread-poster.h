// Runs work on the thread that owns documents and user-interface state, in the order posted.
#pragma once

#include <functional>

namespace quillvane::app {

class MainThreadPoster {
 public:
  virtual ~MainThreadPoster() = default;
  // May be called from any thread; the task runs later on the main thread.
  virtual void post(std::function<void()> task) = 0;
};

}  // namespace quillvane::app
