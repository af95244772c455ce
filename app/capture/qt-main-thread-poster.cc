/*
 * Hands tasks to Qt's event loop.
 */
#include "app/capture/qt-main-thread-poster.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace quillvane::app {

void QtMainThreadPoster::post(std::function<void()> task) {
  QCoreApplication* application = QCoreApplication::instance();
  if (application == nullptr) return;
  // A queued connection defers the task even when the caller is already on the main thread.
  QMetaObject::invokeMethod(application, std::move(task), Qt::QueuedConnection);
}

}  // namespace quillvane::app
