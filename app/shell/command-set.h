// The six window commands shared by every window's menus. Each acts on the active
// document window and is disabled while there is none.
#pragma once

#include <QAction>
#include <QObject>
#include <QPointer>
#include <array>

namespace quillvane::app {

class DocumentWindow;

class CommandSet : public QObject {
  Q_OBJECT

 public:
  enum Command { importAudio, exportText, exportAudio, exportCaptions, print, findAndReplace, count };

  explicit CommandSet(QObject* parent = nullptr);

  QAction* action(Command command) const { return actions_[command]; }
  // The window the commands act on; null when no document window is active.
  void setActiveWindow(DocumentWindow* window);
  DocumentWindow* activeWindow() const;

 private:
  void trigger(Command command);

  std::array<QAction*, count> actions_{};
  // Held as a QObject: the destroyed signal arrives when the window is no longer a
  // DocumentWindow, and a QPointer<DocumentWindow> would downcast it then.
  QPointer<QObject> active_;
};

}  // namespace quillvane::app
