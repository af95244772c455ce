// Questions to the audio server about its default devices (with the connection's lock held).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/platform/pulse-connection.h"

namespace quillvane::app {

struct PulseDefaults {
  std::string defaultSinkName;
  std::string defaultSourceName;
};

struct PulseSinkDetails {
  std::string monitorSourceName;
  pa_sample_spec sampleFormat{};
};

std::optional<PulseDefaults> queryDefaults(PulseConnection& connection);
std::optional<PulseSinkDetails> querySink(PulseConnection& connection, const std::string& sinkName);
// The name of the source with that index.
std::optional<std::string> querySourceName(PulseConnection& connection, std::uint32_t index);

}  // namespace quillvane::app
