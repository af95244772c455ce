// A connection to the PulseAudio server (or PipeWire's PulseAudio server) on a threaded main
// loop of its own. Callbacks of the streams and operations made on it run on the loop's
// thread with the loop's lock held.
#pragma once

#include <pulse/pulseaudio.h>

#include <chrono>
#include <string>

namespace quillvane::app {

class PulseConnection {
 public:
  // Holds the loop's lock for a scope (a no-op without a loop, after a failed connect).
  class Lock {
   public:
    explicit Lock(PulseConnection& connection) : mainloop_(connection.mainloop_) {
      if (mainloop_ != nullptr) pa_threaded_mainloop_lock(mainloop_);
    }
    ~Lock() {
      if (mainloop_ != nullptr) pa_threaded_mainloop_unlock(mainloop_);
    }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

   private:
    pa_threaded_mainloop* mainloop_;
  };

  explicit PulseConnection(std::string clientName);
  // Disconnects; no callback runs once this returns.
  ~PulseConnection();
  PulseConnection(const PulseConnection&) = delete;
  PulseConnection& operator=(const PulseConnection&) = delete;

  // Connects, waiting at most `timeout` for the server to answer; false with the reason.
  bool connect(std::chrono::milliseconds timeout, std::string& error);
  bool isConnected() const;

  pa_context* context() const { return context_; }
  pa_threaded_mainloop* mainloop() const { return mainloop_; }
  // With the lock held: waits until the operation is done (or cancelled), then releases it.
  // False when the operation could not be made.
  bool await(pa_operation* operation);
  // With the lock held: wakes waiters (called by callbacks).
  void signal() { pa_threaded_mainloop_signal(mainloop_, 0); }
  void wait() { pa_threaded_mainloop_wait(mainloop_); }
  // The server's text for the context's last error.
  std::string lastError() const;

 private:
  static void onContextState(pa_context* context, void* self);
  void disconnect() noexcept;

  std::string clientName_;
  pa_threaded_mainloop* mainloop_ = nullptr;
  pa_context* context_ = nullptr;
};

}  // namespace quillvane::app
