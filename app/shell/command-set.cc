/*
 * Builds one QAction per window command and routes them all to a single target window. A triggered
 * action passes its Command to trigger, which looks up the target and calls the matching method.
 * setActiveWindow changes the target and the enabled state of the actions together.
 */
#include "app/shell/command-set.h"

#include "app/shell/document-window.h"

namespace quillvane::app {

CommandSet::CommandSet(QObject* parent) : QObject(parent) {
  struct Definition {
    Command command;
    const char* title;
    QKeySequence shortcut;
  };
  const Definition definitions[] = {
      {importAudio, "Import Audio...", QKeySequence(Qt::CTRL | Qt::Key_I)},
      {exportText, "Export Text...", QKeySequence(Qt::CTRL | Qt::Key_E)},
      {exportAudio, "Export Audio...", QKeySequence()},
      {exportCaptions, "Export Captions...", QKeySequence()},
      {print, "Print...", QKeySequence(Qt::CTRL | Qt::Key_P)},
      {findAndReplace, "Find and Replace...", QKeySequence(Qt::CTRL | Qt::Key_F)},
  };
  for (const Definition& definition : definitions) {
    auto* action = new QAction(QString::fromLatin1(definition.title), this);
    action->setShortcut(definition.shortcut);
    action->setEnabled(false);
    // The command is copied into the lambda because the definitions array is gone once the
    // constructor returns.
    connect(action, &QAction::triggered, this, [this, command = definition.command] { trigger(command); });
    actions_[definition.command] = action;
  }
}

DocumentWindow* CommandSet::activeWindow() const { return static_cast<DocumentWindow*>(active_.data()); }

void CommandSet::setActiveWindow(DocumentWindow* window) {
  active_ = window;
  for (QAction* action : actions_) action->setEnabled(window != nullptr);
  if (window) {
    connect(window, &QObject::destroyed, this, [this, window] {
      QObject* destroyed = window;
      // The QPointer may have cleared itself before destroyed arrives, so null counts as a match.
      // If another window has become the target meanwhile, it stays. Only addresses are compared,
      // as the window is already partly destroyed.
      if (active_ == nullptr || active_.data() == destroyed) setActiveWindow(nullptr);
    });
  }
}

void CommandSet::trigger(Command command) {
  DocumentWindow* active = activeWindow();
  if (!active) return;
  switch (command) {
    case importAudio:
      active->importAudio();
      break;
    case exportText:
      active->exportText();
      break;
    case exportAudio:
      active->exportAudio();
      break;
    case exportCaptions:
      active->exportCaptions();
      break;
    case print:
      active->print();
      break;
    case findAndReplace:
      active->showFindAndReplace();
      break;
    case count:
      break;
  }
}

}  // namespace quillvane::app
