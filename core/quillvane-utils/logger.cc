/*
 * Builds a log line from a location prefix and a message measured before it is formatted, then
 * writes it to standard error.
 */
#include "core/quillvane-utils/logger.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <locale>
#include <sstream>
#include <thread>
#include <vector>

namespace quillvane {

std::string current_thread_id_text() {
  std::ostringstream stream;
  stream.imbue(std::locale::classic());
  stream << std::this_thread::get_id();
  return stream.str();
}

const char* file_base_name(const char* path) {
  if (const char* slash = std::strrchr(path, '/')) return slash + 1;
  if (const char* backslash = std::strrchr(path, '\\')) return backslash + 1;
  return path;
}

void write_log_line(const char* file, int line, const char* function, const char* format, ...) {
  // A prefix beyond 511 characters is cut off by snprintf; the message has no such limit.
  char prefix[512];
  std::snprintf(prefix, sizeof prefix, "Thread %s:%s:%d:%s(): ", current_thread_id_text().c_str(), file_base_name(file),
                line, function);
  std::string text = prefix;

  va_list args;
  va_start(args, format);
  va_list measure;
  // Measuring consumes its argument list, so it works on a copy and args stays fresh for the
  // second pass.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  if (length > 0) {
    // The extra byte takes vsnprintf's terminating null, which the append leaves out.
    std::vector<char> message(static_cast<size_t>(length) + 1);
    std::vsnprintf(message.data(), message.size(), format, args);
    text.append(message.data(), static_cast<size_t>(length));
  }
  va_end(args);

  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fputc('\n', stderr);
}

}  // namespace quillvane
