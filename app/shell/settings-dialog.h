// The settings window: "Font Settings", "Appearance" and "Audio Recording", each row
// bound to its setting.
#pragma once

#include <QDialog>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;

namespace quillvane::app {

class AppSettings;
class InputDeviceList;

class SettingsDialog : public QDialog {
  Q_OBJECT

 public:
  // `devices` may be null (no microphone picker entries beyond "System Default").
  SettingsDialog(AppSettings& settings, InputDeviceList* devices, QWidget* parent = nullptr);

 private:
  QPushButton* colourButton(const char* key, const QColor& defaultColour);
  QCheckBox* toggle(const QString& title, const char* key, bool defaultValue);

  AppSettings& settings_;
  InputDeviceList* devices_;
};

}  // namespace quillvane::app
