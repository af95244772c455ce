// The application's log: info and error lines on standard error, printf-style.
#pragma once

namespace quillvane::app {

void logInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logError(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace quillvane::app
