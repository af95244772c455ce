// The application: opens one window per document (New, Open, Open Recent), keeps the
// shared commands, settings, sleep prevention and the list of recent documents, and at
// start offers documents recovered from a crash during recording.
#pragma once

#include <QObject>
#include <QStringList>
#include <filesystem>
#include <memory>

#include "app/playback/audio-output.h"
#include "app/shell/app-settings.h"
#include "app/shell/document-window.h"
#include "app/shell/input-device-list.h"
#include "app/shell/recorder.h"
#include "app/shell/recovery-store.h"
#include "app/shell/sleep-inhibit-backend.h"
#include "app/shell/sleep-prevention.h"

class QMenu;

namespace quillvane::app {

class InputDeviceList;

class NotesApplication : public QObject {
  Q_OBJECT

 public:
  struct Platform {
    std::function<std::unique_ptr<Recorder>()> makeRecorder;
    std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
    std::unique_ptr<SleepInhibitBackend> sleepInhibitor;
    std::unique_ptr<InputDeviceList> inputDevices;
  };

  NotesApplication(Platform platform, std::unique_ptr<AppSettings> settings, std::unique_ptr<RecoveryStore> recovery,
                   QObject* parent = nullptr);
  ~NotesApplication() override;

  CommandSet& commands() { return *commands_; }
  AppSettings& settings() { return *settings_; }
  RecoveryStore& recovery() { return *recovery_; }

  DocumentWindow* newDocument();
  // Opens a package (a window already showing it is raised instead); null after an alert.
  DocumentWindow* openDocument(const std::filesystem::path& path);
  void showOpenDialog();
  void showSettings();
  // Offers the copies left behind by a crash; returns the restored windows.
  std::vector<DocumentWindow*> offerRecoveredDocuments();
  QStringList recentDocuments() const;

 private:
  DocumentWindow* showWindow(std::shared_ptr<TranscriptDocument> document, std::optional<std::filesystem::path> file);
  void addApplicationMenus(QMenuBar* bar);
  void fillRecentMenu(QMenu* menu);
  void noteRecent(const std::filesystem::path& path);

  Platform platform_;
  std::unique_ptr<AppSettings> settings_;
  std::unique_ptr<RecoveryStore> recovery_;
  std::unique_ptr<SleepPrevention> sleepPrevention_;
  CommandSet* commands_;
  WindowServices services_;
};

}  // namespace quillvane::app
