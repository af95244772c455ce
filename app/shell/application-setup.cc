/*
 * Puts the desktop application together and runs it. desktopPlatform() supplies the PulseAudio and
 * D-Bus implementations that NotesApplication works with. runNotesApplication() sets the
 * application's identity, reads the command line, opens the first windows and enters the event
 * loop, returning its exit code. The order matters: the names must be set before settings are
 * opened, and the windows must exist before recording is scheduled.
 */
#include "app/shell/application-setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

#include "app/capture/qt-main-thread-poster.h"
#include "app/capture/settings-device-selection-store.h"
#include "app/platform/dbus-sleep-inhibitor.h"
#include "app/platform/pulse-device-backend.h"
#include "app/platform/pulse-playback-output.h"
#include "app/shell/app-settings.h"
#include "app/shell/device-manager-list.h"
#include "app/shell/notes-application.h"
#include "app/shell/pipeline-recorder.h"
#include "app/shell/recovery-store.h"

namespace quillvane::app {

NotesApplication::Platform desktopPlatform() {
  NotesApplication::Platform platform;
  // One device manager serves both the recorders and the device list. The lambda captures the
  // shared pointer, which keeps the manager alive for recorders made later.
  auto devices = std::make_shared<AudioDeviceManager>(std::make_shared<PulseDeviceBackend>(),
                                                      std::make_shared<SettingsDeviceSelectionStore>(),
                                                      std::make_shared<QtMainThreadPoster>());
  platform.makeRecorder = [devices] { return PipelineRecorder::create(devices); };
  platform.inputDevices = std::make_unique<DeviceManagerList>(devices);
  platform.makeAudioOutput = [] { return std::make_unique<PulsePlaybackOutput>(); };
  platform.sleepInhibitor = std::make_unique<DbusSleepInhibitor>();
  return platform;
}

int runNotesApplication(QApplication& application) {
  // QSettings() of every part of the application uses these names: one settings file.
  QApplication::setApplicationName(QStringLiteral("Quillvane Notes"));
  QApplication::setOrganizationName(QStringLiteral("Quillvane"));
  QApplication::setDesktopFileName(QStringLiteral("org.quillvane.Quillvane"));
  // The second icon is a fallback for themes that lack the application's own.
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.quillvane.Quillvane"),
                                               QIcon::fromTheme(QStringLiteral("audio-input-microphone"))));
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("record"), QStringLiteral("Start recording in the first window.")});
  parser.addPositionalArgument(QStringLiteral("documents"), QStringLiteral("Documents to open."), "[documents...]");
  // On --help or an unknown option this exits the process, so no window is opened in those cases.
  parser.process(application);

  NotesApplication notes(desktopPlatform(), std::make_unique<AppSettings>(), std::make_unique<RecoveryStore>());

  std::vector<DocumentWindow*> windows = notes.offerRecoveredDocuments();
  for (const QString& path : parser.positionalArguments()) {
    // A document that yields no window is skipped. If that leaves none at all, the blank document
    // below takes its place.
    if (DocumentWindow* window = notes.openDocument(path.toStdString())) windows.push_back(window);
  }
  if (windows.empty()) windows.push_back(notes.newDocument());
  if (parser.isSet(QStringLiteral("record"))) {
    DocumentWindow* first = windows.front();
    // The zero timer fires once the event loop runs, and passing the window as context drops the
    // call if it is destroyed first. Recovered documents come first in the list, so with one
    // recovered document and two paths, recording starts in the recovered one.
    QTimer::singleShot(0, first, [first] { first->toggleRecording(); });
  }
  return QApplication::exec();
}

}  // namespace quillvane::app
