/*
 * Owns what the document windows share and opens, finds and restores those windows. New, opened
 * and recovered documents all go through showWindow, which hands each window the same set of
 * services and makes it the target of the shared commands. The services are raw pointers into this
 * object, so the windows must be gone before its members are destroyed. Successful opens and saves
 * feed the recent list, which each window's menu reads again when it is shown.
 */
#include "app/shell/notes-application.h"

#include <QApplication>
#include <QFileDialog>
#include <QMenuBar>
#include <QMessageBox>
#include <QPointer>
#include <QStandardPaths>
#include <cstdio>

#include "app/document/app-identifiers.h"
#include "app/document/document-error.h"
#include "app/shell/app-settings.h"
#include "app/shell/command-set.h"
#include "app/shell/input-device-list.h"
#include "app/shell/recovery-store.h"
#include "app/shell/settings-dialog.h"
#include "app/shell/sleep-prevention.h"

namespace quillvane::app {
namespace {

// Longest recent list that is stored; older entries fall off the end.
constexpr int kMaxRecentDocuments = 10;

}  // namespace

// platform_ is declared first and therefore initialised first, which lets the sleep inhibitor be
// moved out of it further down the list. The rest of platform_ stays usable afterwards.
NotesApplication::NotesApplication(Platform platform, std::unique_ptr<AppSettings> settings,
                                   std::unique_ptr<RecoveryStore> recovery, QObject* parent)
    : QObject(parent),
      platform_(std::move(platform)),
      settings_(std::move(settings)),
      recovery_(std::move(recovery)),
      sleepPrevention_(std::make_unique<SleepPrevention>(std::move(platform_.sleepInhibitor))),
      commands_(new CommandSet(this)) {
  services_.settings = settings_.get();
  services_.commands = commands_;
  services_.sleepPrevention = sleepPrevention_.get();
  services_.recovery = recovery_.get();
  // Copied rather than moved, so platform_ keeps its own factories.
  services_.makeRecorder = platform_.makeRecorder;
  services_.makeAudioOutput = platform_.makeAudioOutput;
  services_.addApplicationMenus = [this](QMenuBar* bar) { addApplicationMenus(bar); };
  // The commands follow the active window; a non-document window disables them.
  connect(qApp, &QApplication::focusChanged, this, [this] {
    QWidget* active = QApplication::activeWindow();
    // The cast gives null for a window of another kind, and also when no window is active.
    commands_->setActiveWindow(qobject_cast<DocumentWindow*>(active));
  });
}

// Windows are deleted in the destructor body, while the settings, commands and recovery store they
// point to still exist.
NotesApplication::~NotesApplication() {
  // Deleting a window deletes its menus, which are top-level widgets too.
  std::vector<QPointer<DocumentWindow>> windows;
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (auto* window = qobject_cast<DocumentWindow*>(widget)) windows.emplace_back(window);
  }
  // The windows were gathered before the first delete, so the top-level list is not walked while
  // it changes. A QPointer turns null if its window has already gone, and deleting null does
  // nothing.
  for (const QPointer<DocumentWindow>& window : windows) delete window.data();
}

// Ownership of the document passes to the window. The window itself is created without a parent,
// so it is a top-level widget that openDocument and the destructor can find in Qt's list.
DocumentWindow* NotesApplication::showWindow(std::shared_ptr<TranscriptDocument> document,
                                             std::optional<std::filesystem::path> file) {
  auto* window = new DocumentWindow(std::move(document), std::move(file), services_);
  connect(window, &DocumentWindow::saved, this, [this, window](bool ok) {
    // The path is read when the save reports back, so a document saved for the first time or under
    // a new name is listed where it now lives.
    if (ok && window->file()) noteRecent(*window->file());
  });
  window->show();
  window->activateWindow();
  commands_->setActiveWindow(window);
  return window;
}

DocumentWindow* NotesApplication::newDocument() {
  // The shared pointer is built from an empty owner, so it points at settings_ without owning it.
  // The document therefore must not outlive this object.
  auto document = std::make_shared<TranscriptDocument>(
      std::shared_ptr<const SettingsReader>(std::shared_ptr<AppSettings>(), settings_.get()));
  return showWindow(std::move(document), std::nullopt);
}

DocumentWindow* NotesApplication::openDocument(const std::filesystem::path& path) {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    auto* window = qobject_cast<DocumentWindow*>(widget);
    // A closed window is only waiting to be deleted.
    if (window && window->isVisible() && window->file() && std::filesystem::equivalent(*window->file(), path)) {
      window->raise();
      window->activateWindow();
      return window;
    }
  }
  std::unique_ptr<TranscriptDocument> document;
  try {
    // Opening reports failure by throwing. The user then gets an alert, the caller gets null, and
    // the recent list is left as it was.
    document = TranscriptDocument::open(
        path, std::shared_ptr<const SettingsReader>(std::shared_ptr<AppSettings>(), settings_.get()));
  } catch (const std::exception& error) {
    QMessageBox::critical(nullptr, tr("Quillvane Notes"),
                          tr("The document \u201c%1\u201d could not be opened: %2")
                              .arg(QString::fromStdString(path.filename().string()), QString::fromUtf8(error.what())));
    return nullptr;
  }
  noteRecent(path);
  return showWindow(std::shared_ptr<TranscriptDocument>(std::move(document)), path);
}

void NotesApplication::showOpenDialog() {
  // A document is a directory: choose the package itself (or its transcript.json).
  QFileDialog dialog(nullptr, tr("Open"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, false);
  dialog.setDirectory(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation));
  if (dialog.exec() != QDialog::Accepted) return;
  for (const QString& chosen : dialog.selectedFiles()) {
    std::filesystem::path path = chosen.toStdString();
    // Choosing /docs/a/transcript.json opens /docs/a, since the package directory is what
    // openDocument expects.
    if (path.filename() == "transcript.json") path = path.parent_path();
    openDocument(path);
  }
}

void NotesApplication::showSettings() {
  SettingsDialog dialog(*settings_, platform_.inputDevices.get(), QApplication::activeWindow());
  dialog.exec();
}

// Goes through the copies oldest first, asking about each one separately.
std::vector<DocumentWindow*> NotesApplication::offerRecoveredDocuments() {
  std::vector<DocumentWindow*> restored;
  for (const std::filesystem::path& copy : recovery_->leftovers()) {
    std::printf("Offering recovered document: %s\n", copy.c_str());
    // Flushed because the question box below blocks until it is answered, and the line would
    // otherwise sit in the buffer.
    std::fflush(stdout);
    const auto answer = QMessageBox::question(
        nullptr, tr("Quillvane Notes"),
        tr("Quillvane Notes stopped unexpectedly during a recording. Restore the recovered document?"),
        QMessageBox::Yes | QMessageBox::Discard, QMessageBox::Yes);
    // Any answer other than Yes deletes the copy for good.
    if (answer != QMessageBox::Yes) {
      RecoveryStore::remove(copy);
      continue;
    }
    try {
      std::shared_ptr<TranscriptDocument> document = TranscriptDocument::open(
          copy, std::shared_ptr<const SettingsReader>(std::shared_ptr<AppSettings>(), settings_.get()));
      document->setTitle("Recovered");
      // Shown without a file, so the window does not treat the recovery copy as the document's
      // saved location.
      DocumentWindow* window = showWindow(std::move(document), std::nullopt);
      // Marks the restored text as unsaved, since the window has no file for it yet.
      window->setWindowModified(true);
      restored.push_back(window);
      // Reached only after the document has opened and its window exists. If opening throws, the
      // copy stays on disk and leftovers() can find it again.
      RecoveryStore::remove(copy);
    } catch (const std::exception& error) {
      std::fprintf(stderr, "Cannot restore %s: %s\n", copy.c_str(), error.what());
    }
  }
  return restored;
}

QStringList NotesApplication::recentDocuments() const { return settings_->stringList(settings_keys::kRecentDocuments); }

// Moves or adds the path to the front. With a, b, c stored, noting c gives c, a, b; with ten
// entries stored, a new one makes eleven and the last is dropped. Entries are compared as text, so
// two spellings of one path are kept separately.
void NotesApplication::noteRecent(const std::filesystem::path& path) {
  QStringList recent = recentDocuments();
  const QString entry = QString::fromStdString(path.string());
  recent.removeAll(entry);
  recent.prepend(entry);
  while (recent.size() > kMaxRecentDocuments) recent.removeLast();
  settings_->setStringList(settings_keys::kRecentDocuments, recent);
}

void NotesApplication::fillRecentMenu(QMenu* menu) {
  menu->clear();
  for (const QString& entry : recentDocuments()) {
    // The entry is captured by value because the list being walked is a temporary that is gone by
    // the time the action is chosen.
    menu->addAction(entry, this, [this, entry] { openDocument(entry.toStdString()); });
  }
  // The placeholder is disabled, so it can be seen but not chosen.
  if (menu->isEmpty()) menu->addAction(tr("No Recent Documents"))->setEnabled(false);
}

void NotesApplication::addApplicationMenus(QMenuBar* bar) {
  QMenu* file = bar->addMenu(tr("&File"));
  file->setObjectName(QStringLiteral("fileMenu"));
  file->addAction(tr("&New"), QKeySequence::New, this, [this] { newDocument(); });
  file->addAction(tr("&Open..."), QKeySequence::Open, this, &NotesApplication::showOpenDialog);
  QMenu* recent = file->addMenu(tr("Open &Recent"));
  // Filled again at each opening, because any window may have changed the shared list since. The
  // direct call below gives the menu its contents before it is first shown.
  connect(recent, &QMenu::aboutToShow, this, [this, recent] { fillRecentMenu(recent); });
  fillRecentMenu(recent);
  file->addAction(tr("Se&ttings..."), QKeySequence::Preferences, this, &NotesApplication::showSettings);
  // Closes the windows instead of quitting outright, so each one gets its close event and can
  // refuse, which stops the rest from closing.
  file->addAction(tr("&Quit"), QKeySequence::Quit, qApp, &QApplication::closeAllWindows);
  file->addSeparator();
}

}  // namespace quillvane::app
