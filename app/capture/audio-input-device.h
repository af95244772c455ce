// One audio input as the settings list shows it.
#pragma once

#include <cstdint>
#include <string>

namespace quillvane::app {

struct AudioInputDevice {
  std::uint32_t id = 0;  // the audio server's index of the source
  std::string name;      // shown to the user
  std::string uid;       // persistent: the source's name
  int inputChannelCount = 0;
  bool isDefault = false;

  bool operator==(const AudioInputDevice&) const = default;
};

}  // namespace quillvane::app
