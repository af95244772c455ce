// MainThreadPoster on the Qt event loop of the application object's thread.
#pragma once

#include "app/capture/main-thread-poster.h"

namespace quillvane::app {

class QtMainThreadPoster : public MainThreadPoster {
 public:
  // Queued to the QCoreApplication instance; dropped when there is none.
  void post(std::function<void()> task) override;
};

}  // namespace quillvane::app
