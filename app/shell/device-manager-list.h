// The settings' microphone list over the capture side's device manager.
#pragma once

#include <memory>

#include "app/capture/audio-device-manager.h"
#include "app/shell/input-device-list.h"

namespace quillvane::app {

// Adapts AudioDeviceManager to the InputDeviceList interface, converting between std::string and
// QString on each call. Nothing is cached here, so a query returns what the manager reports at
// that moment. Shared ownership keeps the manager alive as long as this list.
class DeviceManagerList : public InputDeviceList {
 public:
  explicit DeviceManagerList(std::shared_ptr<AudioDeviceManager> manager) : manager_(std::move(manager)) {}

  std::vector<InputDeviceEntry> devices() const override {
    std::vector<InputDeviceEntry> entries;
    for (const AudioInputDevice& device : manager_->availableInputDevices()) {
      entries.push_back({QString::fromStdString(device.uid), QString::fromStdString(device.name), device.isDefault});
    }
    return entries;
  }
  std::optional<QString> selectedDeviceUid() const override {
    const auto uid = manager_->selectedDeviceUID();
    return uid ? std::optional<QString>(QString::fromStdString(*uid)) : std::nullopt;
  }
  // An empty optional is passed on as empty, here and in selectedDeviceUid, so having no selection
  // stays distinct from an empty uid.
  void selectDevice(const std::optional<QString>& uid) override {
    manager_->setSelectedDeviceUID(uid ? std::optional<std::string>(uid->toStdString()) : std::nullopt);
  }

 private:
  std::shared_ptr<AudioDeviceManager> manager_;
};

}  // namespace quillvane::app
