// The chosen input device's uid in the application's settings (QSettings).
#pragma once

#include "app/capture/audio-device-backend.h"

namespace quillvane::app {

class SettingsDeviceSelectionStore : public DeviceSelectionStore {
 public:
  std::optional<std::string> load() const override;
  // Nothing removes the key.
  void save(const std::optional<std::string>& uid) override;
};

}  // namespace quillvane::app
