#include "app/shell/application-setup.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QIcon>
#include <QTimer>

#include "app/platform/dbus-sleep-inhibitor.h"
#include "app/platform/pulse-playback-output.h"
#include "app/shell/app-settings.h"
#include "app/shell/notes-application.h"
#include "app/shell/recovery-store.h"
#include "app/shell/unavailable-recorder.h"

namespace quillvane::app {

NotesApplication::Platform desktopPlatform() {
  NotesApplication::Platform platform;
  platform.makeRecorder = [] { return std::make_unique<UnavailableRecorder>(); };
  platform.makeAudioOutput = [] { return std::make_unique<PulsePlaybackOutput>(); };
  platform.sleepInhibitor = std::make_unique<DbusSleepInhibitor>();
  return platform;
}

int runNotesApplication(QApplication& application) {
  QApplication::setApplicationName(QStringLiteral("Quillvane Notes"));
  QApplication::setOrganizationName(QStringLiteral("Quillvane"));
  QApplication::setDesktopFileName(QStringLiteral("org.quillvane.Quillvane"));
  QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("org.quillvane.Quillvane"),
                                               QIcon::fromTheme(QStringLiteral("audio-input-microphone"))));
  QCommandLineParser parser;
  parser.addHelpOption();
  parser.addOption({QStringLiteral("record"), QStringLiteral("Start recording in the first window.")});
  parser.addPositionalArgument(QStringLiteral("documents"), QStringLiteral("Documents to open."), "[documents...]");
  parser.process(application);

  NotesApplication notes(desktopPlatform(), std::make_unique<AppSettings>(), std::make_unique<RecoveryStore>());

  std::vector<DocumentWindow*> windows = notes.offerRecoveredDocuments();
  for (const QString& path : parser.positionalArguments()) {
    if (DocumentWindow* window = notes.openDocument(path.toStdString())) windows.push_back(window);
  }
  if (windows.empty()) windows.push_back(notes.newDocument());
  if (parser.isSet(QStringLiteral("record"))) {
    DocumentWindow* first = windows.front();
    QTimer::singleShot(0, first, [first] { first->toggleRecording(); });
  }
  return application.exec();
}

}  // namespace quillvane::app
