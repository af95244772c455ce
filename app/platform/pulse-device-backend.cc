/*
 * Lists the audio server's sources and reports changes to them over a connection made when the
 * first listing needs it and replaced once it is no longer ready. subscribe stores the handler and
 * attaches it to a connection that exists; otherwise ensureConnected attaches it later. The mutex
 * is taken before the loop's lock in both paths.
 */
#include "app/platform/pulse-device-backend.h"

#include <chrono>

#include "app/platform/pulse-server-info.h"

namespace quillvane::app {

PulseDeviceBackend::PulseDeviceBackend() = default;

PulseDeviceBackend::~PulseDeviceBackend() {
  std::lock_guard lock(mutex_);
  // Reset by hand because onChange_ is declared later and so destroyed first; the loop's thread,
  // which calls it, has to be stopped before that.
  connection_.reset();
}

bool PulseDeviceBackend::ensureConnected(std::string& error) {
  if (connection_ && connection_->isConnected()) return true;
  connection_ = std::make_unique<PulseConnection>("Quillvane devices");
  if (!connection_->connect(std::chrono::seconds(3), error)) {
    connection_.reset();
    return false;
  }
  // A subscription belongs to its context, so each new connection has to subscribe again.
  if (onChange_) {
    PulseConnection::Lock lock(*connection_);
    pa_context_set_subscribe_callback(connection_->context(), &PulseDeviceBackend::onEvent, this);
    const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
    if (pa_operation* operation = pa_context_subscribe(connection_->context(), mask, nullptr, nullptr)) {
      pa_operation_unref(operation);
    }
  }
  return true;
}

std::optional<AudioDeviceBackend::SourceList> PulseDeviceBackend::listSources(std::string& error) {
  std::lock_guard guard(mutex_);
  if (!ensureConnected(error)) return std::nullopt;
  PulseConnection& connection = *connection_;
  PulseConnection::Lock lock(connection);
  struct Query {
    PulseConnection* connection;
    SourceList list;
  } query{&connection, {}};
  // Called once per source with eol at 0, then once more with eol set and no source: three sources
  // give four calls, and the last wakes await.
  auto callback = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query*>(data);
    if (eol == 0 && info != nullptr) {
      q->list.sources.push_back(Source{info->index, info->name ? info->name : "",
                                       info->description ? info->description : "", info->sample_spec.channels,
                                       info->monitor_of_sink != PA_INVALID_INDEX});
    }
    if (eol != 0) q->connection->signal();
  };
  // The state is checked too, since a context that fails midway also ends the wait and would leave
  // a partial list.
  if (!connection.await(pa_context_get_source_info_list(connection.context(), callback, &query)) ||
      !PA_CONTEXT_IS_GOOD(pa_context_get_state(connection.context()))) {
    error = connection.lastError();
    return std::nullopt;
  }
  const auto defaults = queryDefaults(connection);
  if (defaults) query.list.defaultSourceName = defaults->defaultSourceName;
  return query.list;
}

void PulseDeviceBackend::subscribe(std::function<void()> onChange) {
  std::lock_guard guard(mutex_);
  onChange_ = std::move(onChange);
  std::string error;
  if (!connection_) return;  // subscribed on connecting
  PulseConnection::Lock lock(*connection_);
  pa_context_set_subscribe_callback(connection_->context(), &PulseDeviceBackend::onEvent, this);
  const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
  if (pa_operation* operation = pa_context_subscribe(connection_->context(), mask, nullptr, nullptr)) {
    pa_operation_unref(operation);
  }
}

// Runs on the loop's thread with its lock held, so the handler must not call listSources directly:
// its wait depends on this same thread.
void PulseDeviceBackend::onEvent(pa_context* /*context*/, pa_subscription_event_type_t /*type*/,
                                 std::uint32_t /*index*/, void* self) {
  auto* backend = static_cast<PulseDeviceBackend*>(self);
  if (backend->onChange_) backend->onChange_();
}

}  // namespace quillvane::app
