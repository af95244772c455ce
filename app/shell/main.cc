// quillvane-notes: the desktop application.
#include <QApplication>

#include "app/shell/application-setup.h"

// Creates the Qt application object first, then runs the application and returns its result as the
// exit code.
int main(int argc, char** argv) {
  QApplication application(argc, argv);
  return quillvane::app::runNotesApplication(application);
}
