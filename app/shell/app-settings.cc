/*
 * Keeps the user's settings in QSettings behind a mutex. Reads go through value() and writes
 * through setValue(), which syncs the store and then emits changed, even if the new value equals
 * the old one. The typed getters and setters on top translate to and from the stored form, and the
 * "Or" getters fall back to the caller's default.
 */
#include "app/shell/app-settings.h"

#include "app/document/rgba-color.h"

namespace quillvane::app {

// Without a file name, QSettings picks its location from the application and organization names,
// so those must be set before this runs.
AppSettings::AppSettings(const QString& fileName, QObject* parent)
    : QObject(parent),
      settings_(fileName.isEmpty() ? std::make_unique<QSettings>()
                                   : std::make_unique<QSettings>(fileName, QSettings::IniFormat)) {}

QVariant AppSettings::value(const char* key) const {
  std::lock_guard lock(mutex_);
  return settings_->value(QString::fromLatin1(key));
}

void AppSettings::setValue(const char* key, const QVariant& value) {
  {
    std::lock_guard lock(mutex_);
    // An invalid QVariant stands for "no value": the key is removed and later reads find it
    // absent.
    if (value.isValid()) {
      settings_->setValue(QString::fromLatin1(key), value);
    } else {
      settings_->remove(QString::fromLatin1(key));
    }
    settings_->sync();
  }
  // Emitted after the lock is released. A directly connected slot may read a setting, and locking
  // this non-recursive mutex again on the same thread would deadlock.
  emit changed(QString::fromLatin1(key));
}

std::optional<bool> AppSettings::boolValue(std::string_view key) const {
  // A string_view need not end in a null character, which value() relies on, hence the copy.
  const QVariant stored = value(std::string(key).c_str());
  if (!stored.isValid()) return std::nullopt;
  // The INI format stores booleans as text.
  const QString text = stored.toString();
  if (text == QLatin1String("true")) return true;
  if (text == QLatin1String("false")) return false;
  // Other text, such as "1" or "yes", counts as not set, so boolOr() returns its default.
  return std::nullopt;
}

bool AppSettings::boolOr(const char* key, bool defaultValue) const { return boolValue(key).value_or(defaultValue); }

double AppSettings::doubleOr(const char* key, double defaultValue) const {
  bool ok = false;
  const double stored = value(key).toDouble(&ok);
  // Conversion fails for a missing key as well as for text like "12pt"; both give the default.
  return ok ? stored : defaultValue;
}

QString AppSettings::stringOr(const char* key, const QString& defaultValue) const {
  const QVariant stored = value(key);
  // A stored empty string is returned as it is; the default is just for a missing key.
  return stored.isValid() ? stored.toString() : defaultValue;
}

QColor AppSettings::colorOr(const char* key, const QColor& defaultValue) const {
  const std::optional<RgbaColor> color = RgbaColor::fromString(value(key).toString().toStdString());
  if (!color) return defaultValue;
  return QColor(color->red, color->green, color->blue, color->alpha);
}

std::optional<QString> AppSettings::optionalString(const char* key) const {
  const QVariant stored = value(key);
  if (!stored.isValid()) return std::nullopt;
  return stored.toString();
}

QStringList AppSettings::stringList(const char* key) const { return value(key).toStringList(); }

void AppSettings::setBool(const char* key, bool value) {
  setValue(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}
void AppSettings::setDouble(const char* key, double value) { setValue(key, value); }
void AppSettings::setString(const char* key, const QString& value) { setValue(key, value); }

void AppSettings::setColor(const char* key, const QColor& value) {
  // Colours may be held in another model such as HSV. After conversion each component is 0 to 255
  // and fits a byte, so opaque orange (255, 128, 0) is stored as "#FF8000FF".
  const QColor rgb = value.toRgb();
  const RgbaColor color{static_cast<std::uint8_t>(rgb.red()), static_cast<std::uint8_t>(rgb.green()),
                        static_cast<std::uint8_t>(rgb.blue()), static_cast<std::uint8_t>(rgb.alpha())};
  setValue(key, QString::fromStdString(color.toString()));
}

void AppSettings::setOptionalString(const char* key, const std::optional<QString>& value) {
  setValue(key, value ? QVariant(*value) : QVariant());
}

void AppSettings::setStringList(const char* key, const QStringList& value) { setValue(key, value); }

}  // namespace quillvane::app
