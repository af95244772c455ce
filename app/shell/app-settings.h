// The user's settings (QSettings in the XDG config directory) under their designed keys.
// Each reader passes its own default, so a key never written reads differently in
// different places. Colours are stored as "#RRGGBBAA".
#pragma once

#include <QColor>
#include <QObject>
#include <QSettings>
#include <QString>
#include <mutex>
#include <optional>

#include "app/document/settings-reader.h"

namespace quillvane::app {

namespace settings_keys {
inline constexpr char kRecordMicAudio[] = "recordMicAudio";
inline constexpr char kRecordSystemAudio[] = "recordSystemAudio";
inline constexpr char kEnableEchoCancellation[] = "enableEchoCancellation";
inline constexpr char kSaveAudioToFile[] = "saveAudioToFile";
inline constexpr char kShowSpeakerIds[] = "showSpeakerIds";
inline constexpr char kFontSize[] = "fontSize";
inline constexpr char kFontFamily[] = "fontFamily";
inline constexpr char kFontColor[] = "fontColor";
inline constexpr char kBackgroundColor[] = "backgroundColor";
inline constexpr char kSelectedAudioInputDeviceUid[] = "selectedAudioInputDeviceUID";
inline constexpr char kRecentDocuments[] = "recentDocuments";
}  // namespace settings_keys

class AppSettings : public QObject, public SettingsReader {
  Q_OBJECT

 public:
  // The application's settings (QSettings of the application's names); tests pass a file.
  explicit AppSettings(const QString& fileName = {}, QObject* parent = nullptr);

  std::optional<bool> boolValue(std::string_view key) const override;
  bool boolOr(const char* key, bool defaultValue) const;
  double doubleOr(const char* key, double defaultValue) const;
  QString stringOr(const char* key, const QString& defaultValue) const;
  // The stored colour, or `defaultValue` when absent or not a colour.
  QColor colorOr(const char* key, const QColor& defaultValue) const;
  std::optional<QString> optionalString(const char* key) const;
  QStringList stringList(const char* key) const;

  void setBool(const char* key, bool value);
  void setDouble(const char* key, double value);
  void setString(const char* key, const QString& value);
  void setColor(const char* key, const QColor& value);
  void setOptionalString(const char* key, const std::optional<QString>& value);
  void setStringList(const char* key, const QStringList& value);

 signals:
  void changed(const QString& key);

 private:
  QVariant value(const char* key) const;
  void setValue(const char* key, const QVariant& value);

  mutable std::mutex mutex_;  // the document reads settings from other threads
  std::unique_ptr<QSettings> settings_;
};

}  // namespace quillvane::app
