/*
 * Obtains a lock against sleep and hands the caller an id for it. A request goes to logind first,
 * and to the screen saver service only when that yields no valid descriptor. Each grant is stored
 * under a new id in the map for its service, and release looks the id up there to undo it the
 * matching way.
 */
#include "app/platform/dbus-sleep-inhibitor.h"

#include <QDBusInterface>
#include <QDBusReply>

namespace quillvane::app {
namespace {

constexpr char kApplicationName[] = "Quillvane Notes";

}  // namespace

DbusSleepInhibitor::DbusSleepInhibitor()
    : DbusSleepInhibitor(QDBusConnection::systemBus(), QDBusConnection::sessionBus()) {}

DbusSleepInhibitor::DbusSleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus)
    : systemBus_(std::move(systemBus)), sessionBus_(std::move(sessionBus)) {}

// Returns 0 on success and otherwise a QDBusError type; id is written only on success. A logind
// failure is not reported, because the session bus is tried next and its result is what the caller
// sees.
int DbusSleepInhibitor::inhibit(const std::string& reason, std::uint64_t& id) {
  const QString why = QString::fromStdString(reason);
  if (systemBus_.isConnected()) {
    QDBusInterface logind(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                          QStringLiteral("org.freedesktop.login1.Manager"), systemBus_);
    const QDBusReply<QDBusUnixFileDescriptor> reply =
        logind.call(QStringLiteral("Inhibit"), QStringLiteral("idle:sleep"), QString::fromLatin1(kApplicationName), why,
                    QStringLiteral("block"));
    if (reply.isValid() && reply.value().isValid()) {
      // One counter serves both maps, so an id is in at most one of them and release can tell the
      // service from the id alone.
      id = nextId_++;
      logindLocks_.emplace(id, reply.value());
      return 0;
    }
  }
  if (!sessionBus_.isConnected()) return static_cast<int>(QDBusError::Disconnected);
  QDBusInterface screenSaver(QStringLiteral("org.freedesktop.ScreenSaver"),
                             QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), sessionBus_);
  const QDBusReply<std::uint32_t> cookie =
      screenSaver.call(QStringLiteral("Inhibit"), QString::fromLatin1(kApplicationName), why);
  if (!cookie.isValid()) return static_cast<int>(cookie.error().type());
  id = nextId_++;
  screenSaverCookies_.emplace(id, cookie.value());
  return 0;
}

void DbusSleepInhibitor::release(std::uint64_t id) {
  // Dropping the descriptor closes it, which ends logind's inhibitor.
  if (logindLocks_.erase(id) > 0) return;
  const auto cookie = screenSaverCookies_.find(id);
  // An unknown or already released id ends here without a call.
  if (cookie == screenSaverCookies_.end()) return;
  QDBusInterface screenSaver(QStringLiteral("org.freedesktop.ScreenSaver"),
                             QStringLiteral("/org/freedesktop/ScreenSaver"),
                             QStringLiteral("org.freedesktop.ScreenSaver"), sessionBus_);
  screenSaver.call(QStringLiteral("UnInhibit"), cookie->second);
  screenSaverCookies_.erase(cookie);
}

}  // namespace quillvane::app
