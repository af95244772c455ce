// The audio server's list of input sources and its change events, as the device list needs
// them.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quillvane::app {

class AudioDeviceBackend {
 public:
  struct Source {
    std::uint32_t index = 0;
    std::string name;         // persistent identifier
    std::string description;  // human-readable
    int channelCount = 0;
    bool isMonitor = false;  // a monitor of an output: virtual
  };
  struct SourceList {
    std::vector<Source> sources;
    std::string defaultSourceName;
  };

  virtual ~AudioDeviceBackend() = default;
  // Nothing on failure, with the reason in `error`.
  virtual std::optional<SourceList> listSources(std::string& error) = 0;
  // `onChange` runs on a thread of the backend whenever a source appears, changes or goes,
  // or the default changes, until the backend is destroyed.
  virtual void subscribe(std::function<void()> onChange) = 0;
};

// Where the chosen device's uid is kept between runs ("selectedAudioInputDeviceUID").
class DeviceSelectionStore {
 public:
  static constexpr char kKey[] = "selectedAudioInputDeviceUID";
  virtual ~DeviceSelectionStore() = default;
  virtual std::optional<std::string> load() const = 0;
  virtual void save(const std::optional<std::string>& uid) = 0;
};

}  // namespace quillvane::app
