// The audio input devices the settings offer for the microphone (the capture side's device
// manager behind a small interface).
#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace quillvane::app {

struct InputDeviceEntry {
  QString uid;
  QString name;
  bool isDefault = false;
};

class InputDeviceList {
 public:
  virtual ~InputDeviceList() = default;
  virtual std::vector<InputDeviceEntry> devices() const = 0;
  virtual std::optional<QString> selectedDeviceUid() const = 0;
  virtual void selectDevice(const std::optional<QString>& uid) = 0;
};

}  // namespace quillvane::app
