/*
 * Keeps the selected uid under one key of the default QSettings, which takes its location from the
 * organization and application names, so those must be set before the first call.
 */
#include "app/capture/settings-device-selection-store.h"

#include <QSettings>

namespace quillvane::app {

std::optional<std::string> SettingsDeviceSelectionStore::load() const {
  const QVariant value = QSettings().value(kKey);
  if (!value.isValid() || value.isNull()) return std::nullopt;
  return value.toString().toStdString();
}

void SettingsDeviceSelectionStore::save(const std::optional<std::string>& uid) {
  QSettings settings;
  if (uid) {
    settings.setValue(kKey, QString::fromStdString(*uid));
  } else {
    settings.remove(kKey);
  }
}

}  // namespace quillvane::app
