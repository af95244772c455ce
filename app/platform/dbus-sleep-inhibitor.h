// Sleep inhibition over D-Bus: logind's Inhibit on the system bus (what "idle:sleep",
// mode "block"; held while its file descriptor is open), falling back to the desktop's
// org.freedesktop.ScreenSaver Inhibit on the session bus.
#pragma once

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <map>

#include "app/shell/sleep-inhibit-backend.h"

namespace quillvane::app {

class DbusSleepInhibitor : public SleepInhibitBackend {
 public:
  DbusSleepInhibitor();
  // For tests: the buses to use.
  DbusSleepInhibitor(QDBusConnection systemBus, QDBusConnection sessionBus);

  int inhibit(const std::string& reason, std::uint64_t& id) override;
  void release(std::uint64_t id) override;

 private:
  QDBusConnection systemBus_;
  QDBusConnection sessionBus_;
  std::uint64_t nextId_ = 1;
  std::map<std::uint64_t, QDBusUnixFileDescriptor> logindLocks_;
  std::map<std::uint64_t, std::uint32_t> screenSaverCookies_;
};

}  // namespace quillvane::app
