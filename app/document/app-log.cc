#include "app/document/app-log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace quillvane::app {
namespace {

void writeLine(const char* level, const char* format, va_list arguments) {
  char message[1024];
  std::vsnprintf(message, sizeof message, format, arguments);
  // One write per line so that lines from different threads do not interleave.
  const std::string line = std::string("Quillvane ") + level + ": " + message + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void logInfo(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeLine("info", format, arguments);
  va_end(arguments);
}

void logError(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  writeLine("error", format, arguments);
  va_end(arguments);
}

}  // namespace quillvane::app
