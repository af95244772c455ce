/*
 * Runs the sleep inhibitor against a screen saver faked on a throwaway session bus, and then with
 * no bus at all. The fake lives in a second thread, so a blocking D-Bus call from the test thread
 * can be answered there, and the test reads its counters by queuing lambdas onto that thread.
 * Teardown has an order: disconnect the service, stop its thread, then disconnect the client, with
 * the bus daemon ending last.
 */
#include "app/platform/dbus-sleep-inhibitor.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QObject>
#include <QProcess>
#include <QThread>
#include <cstdio>

#include "app/shell/sleep-prevention.h"

namespace quillvane::app {
namespace {

// The desktop's screen saver on a private session bus: counts inhibitors.
class FakeScreenSaver : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")

 public:
  // Written in the service thread by the D-Bus slots, so it has to be read there as well.
  int active = 0;
  QString lastReason;

 public slots:
  uint Inhibit(const QString&, const QString& reason) {
    ++active;
    lastReason = reason;
    return 7;
  }
  void UnInhibit(uint cookie) {
    // A cookie other than the one Inhibit hands out leaves the count alone, so a release with the
    // wrong cookie shows up as a count that stays at 1.
    if (cookie == 7) --active;
  }
};

// A dbus-daemon on a private address, ended (by its process id) with the object.
class PrivateBus {
 public:
  // With --nofork the daemon stays the direct child that the destructor terminates. If no address
  // arrives within ten seconds, address_ stays empty and the test's first assertion fails.
  PrivateBus() {
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (daemon_.waitForReadyRead(10000)) address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
  }
  ~PrivateBus() {
    daemon_.terminate();
    daemon_.waitForFinished(5000);
  }
  const QString& address() const { return address_; }

 private:
  QProcess daemon_;
  QString address_;
};

TEST(DbusSleepInhibitor, FallsBackToTheScreenSaverAndTakesAndReleasesOnce) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().isEmpty()) << "dbus-daemon did not start";
  // The service and the client on separate connections of their own threads' event loop:
  // the service answers from a thread so that the client's blocking calls get replies.
  QThread serviceThread;
  FakeScreenSaver screenSaver;
  screenSaver.moveToThread(&serviceThread);
  serviceThread.start();
  bool registered = false;
  // Blocking keeps the captured locals valid while the lambda runs. The same call made from the
  // service thread itself would deadlock.
  QMetaObject::invokeMethod(
      &screenSaver,
      [&] {
        QDBusConnection service = QDBusConnection::connectToBus(bus.address(), QStringLiteral("service"));
        registered = service.registerService(QStringLiteral("org.freedesktop.ScreenSaver")) &&
                     service.registerObject(QStringLiteral("/org/freedesktop/ScreenSaver"), &screenSaver,
                                            QDBusConnection::ExportAllSlots);
      },
      Qt::BlockingQueuedConnection);
  ASSERT_TRUE(registered);

  // No system bus here: logind cannot be asked, so the screen saver is used.
  QDBusConnection client = QDBusConnection::connectToBus(bus.address(), QStringLiteral("client"));
  SleepPrevention prevention(
      std::make_unique<DbusSleepInhibitor>(QDBusConnection(QStringLiteral("no-system-bus")), client));
  prevention.take(SleepPrevention::kRecordingReason);
  prevention.take(SleepPrevention::kRecordingReason);
  int active = 0;
  QString reason;
  QMetaObject::invokeMethod(
      &screenSaver,
      [&] {
        active = screenSaver.active;
        reason = screenSaver.lastReason;
      },
      Qt::BlockingQueuedConnection);
  EXPECT_EQ(active, 1);
  EXPECT_EQ(reason, "Keeping the screen and system awake for a task");
  // The count would reach -1 if the second release also called UnInhibit.
  prevention.release();
  prevention.release();
  QMetaObject::invokeMethod(
      &screenSaver, [&] { active = screenSaver.active; }, Qt::BlockingQueuedConnection);
  EXPECT_EQ(active, 0);
  EXPECT_FALSE(prevention.isHeld());

  // This needs the service thread's event loop, so it has to come before quit().
  QMetaObject::invokeMethod(
      &screenSaver, [&] { QDBusConnection::disconnectFromBus(QStringLiteral("service")); },
      Qt::BlockingQueuedConnection);
  serviceThread.quit();
  serviceThread.wait();
  QDBusConnection::disconnectFromBus(QStringLiteral("client"));
}

TEST(DbusSleepInhibitor, AFailedTakeIsReportedAndStillReleasedOnce) {
  // Neither name belongs to an open connection, so the take can reach neither logind nor a screen
  // saver.
  SleepPrevention prevention(std::make_unique<DbusSleepInhibitor>(QDBusConnection(QStringLiteral("none-a")),
                                                                  QDBusConnection(QStringLiteral("none-b"))));
  testing::internal::CaptureStdout();
  prevention.take("reason");
  prevention.release();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("Failed to create sleep prevention assertion. Error: "), std::string::npos) << out;
  EXPECT_NE(out.find("Sleep prevention assertion released. System can now sleep normally."), std::string::npos);
}

}  // namespace
}  // namespace quillvane::app

#include "dbus-sleep-inhibitor-test.moc"
