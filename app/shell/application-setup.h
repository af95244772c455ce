// Chooses the real platform adapters, opens the documents named on the command line (or a
// new one) and offers recovered documents. Options: "--record" starts recording in the
// first window at once.
#pragma once

#include "app/shell/notes-application.h"

class QApplication;

namespace quillvane::app {

// The real adapters: the capture pipeline, PulseAudio playback, D-Bus sleep inhibition.
NotesApplication::Platform desktopPlatform();
int runNotesApplication(QApplication& application);

}  // namespace quillvane::app
