/*
 * Makes PulseAudio's callback-based introspection calls look like plain functions that return an
 * optional. Each function keeps a Query on its own stack and passes its address as the callback's
 * user data. It hands the operation to await() and reads the result afterwards, while the callback
 * fills the result and signals the connection. An empty optional means that no usable answer
 * arrived.
 */
#include "app/platform/pulse-server-info.h"

namespace quillvane::app {
namespace {

// The callback writes through a raw pointer to this struct, so it must stay alive until the last
// callback has run.
template <typename Result>
struct Query {
  PulseConnection* connection;
  std::optional<Result> result;
};

}  // namespace

std::optional<PulseDefaults> queryDefaults(PulseConnection& connection) {
  Query<PulseDefaults> query{&connection, std::nullopt};
  auto callback = [](pa_context*, const pa_server_info* info, void* data) {
    auto* q = static_cast<Query<PulseDefaults>*>(data);
    if (info != nullptr) {
      // The server may report no default device as a null name, which std::string cannot be built
      // from.
      q->result = PulseDefaults{info->default_sink_name ? info->default_sink_name : "",
                                info->default_source_name ? info->default_source_name : ""};
    }
    q->connection->signal();
  };
  connection.await(pa_context_get_server_info(connection.context(), callback, &query));
  return query.result;
}

std::optional<PulseSinkDetails> querySink(PulseConnection& connection, const std::string& sinkName) {
  Query<PulseSinkDetails> query{&connection, std::nullopt};
  auto callback = [](pa_context*, const pa_sink_info* info, int eol, void* data) {
    auto* q = static_cast<Query<PulseSinkDetails>*>(data);
    // List queries call back for the entry with eol 0, then again with a non-zero eol and no info.
    // That closing call must leave the stored result alone.
    if (eol == 0 && info != nullptr && info->monitor_source_name != nullptr) {
      q->result = PulseSinkDetails{info->monitor_source_name, info->sample_spec};
    }
    q->connection->signal();
  };
  connection.await(pa_context_get_sink_info_by_name(connection.context(), sinkName.c_str(), callback, &query));
  return query.result;
}

std::optional<std::string> querySourceName(PulseConnection& connection, std::uint32_t index) {
  Query<std::string> query{&connection, std::nullopt};
  auto callback = [](pa_context*, const pa_source_info* info, int eol, void* data) {
    auto* q = static_cast<Query<std::string>*>(data);
    if (eol == 0 && info != nullptr && info->name != nullptr) q->result = std::string(info->name);
    q->connection->signal();
  };
  connection.await(pa_context_get_source_info_by_index(connection.context(), index, callback, &query));
  return query.result;
}

}  // namespace quillvane::app
