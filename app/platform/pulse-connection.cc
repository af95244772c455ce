/*
 * Runs a PulseAudio context on a loop thread of its own and lets other threads work with it under
 * the loop's lock. connect creates the loop and the context, then polls until the context is
 * ready, has failed or the deadline passes; a failure leaves both pointers null again, so the call
 * can be repeated. Later requests go through await, which sleeps until a callback signals.
 */
#include "app/platform/pulse-connection.h"

#include <thread>

namespace quillvane::app {

PulseConnection::PulseConnection(std::string clientName) : clientName_(std::move(clientName)) {}

PulseConnection::~PulseConnection() { disconnect(); }

bool PulseConnection::connect(std::chrono::milliseconds timeout, std::string& error) {
  // An existing context is not replaced: the call only reports whether it is ready and leaves
  // `error` as it was.
  if (context_ != nullptr) return isConnected();
  mainloop_ = pa_threaded_mainloop_new();
  if (mainloop_ == nullptr) {
    error = "Could not create the audio main loop";
    return false;
  }
  context_ = pa_context_new(pa_threaded_mainloop_get_api(mainloop_), clientName_.c_str());
  if (context_ == nullptr || pa_threaded_mainloop_start(mainloop_) < 0) {
    error = "Could not start the audio main loop";
    disconnect();
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool ready = false;
  {
    Lock lock(*this);
    pa_context_set_state_callback(context_, &PulseConnection::onContextState, this);
    if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
      error = lastError();
      pa_context_set_state_callback(context_, nullptr, nullptr);
    }
  }
  // Polled rather than waited for, so that a server that accepts and never answers cannot
  // hold the caller past the deadline.
  while (error.empty()) {
    pa_context_state_t state;
    {
      // The lock is let go before the sleep below, since the loop's thread needs it to carry the
      // handshake forward.
      Lock lock(*this);
      state = pa_context_get_state(context_);
      if (!PA_CONTEXT_IS_GOOD(state)) error = lastError();
    }
    if (state == PA_CONTEXT_READY) {
      ready = true;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      error = "The audio server did not answer";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!ready) disconnect();
  return ready;
}

bool PulseConnection::isConnected() const {
  if (context_ == nullptr) return false;
  pa_threaded_mainloop_lock(mainloop_);
  const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
  pa_threaded_mainloop_unlock(mainloop_);
  return ready;
}

// True does not mean success: the wait also ends when the context fails, which onContextState
// signals, so callers check the context's state afterwards.
bool PulseConnection::await(pa_operation* operation) {
  if (operation == nullptr) return false;
  while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING) {
    if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context_))) break;
    wait();
  }
  pa_operation_unref(operation);
  return true;
}

std::string PulseConnection::lastError() const {
  return context_ != nullptr ? pa_strerror(pa_context_errno(context_)) : "Not connected to the audio server";
}

void PulseConnection::onContextState(pa_context* /*context*/, void* self) {
  static_cast<PulseConnection*>(self)->signal();
}

void PulseConnection::disconnect() noexcept {
  // The lock must not be held here, because this joins the loop's thread. The callbacks are then
  // cleared before the context is disconnected, as that changes its state once more.
  if (mainloop_ != nullptr) pa_threaded_mainloop_stop(mainloop_);
  if (context_ != nullptr) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_set_subscribe_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
    context_ = nullptr;
  }
  if (mainloop_ != nullptr) {
    pa_threaded_mainloop_free(mainloop_);
    mainloop_ = nullptr;
  }
}

}  // namespace quillvane::app
