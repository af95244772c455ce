// The engine's single log-line format on standard error:
//   "Thread <id>:<file base name>:<line>:<function>(): <message>"
// written as one formatted write followed by a separate write of "\n". Log lines take no
// lock, so lines of concurrent threads may interleave at the newline.
#ifndef QUILLVANE_LOGGER_H
#define QUILLVANE_LOGGER_H

#include <string>

namespace quillvane {

// The calling thread's id as the standard library prints it (classic locale).
std::string current_thread_id_text();

// The text after the last '/', else after the last '\', else the whole path.
const char* file_base_name(const char* path);

// Writes one log line; `format` is a printf format for the message.
void write_log_line(const char* file, int line, const char* function, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

}  // namespace quillvane

// Logs from the current source location with the enclosing function's plain name.
#define QV_LOG(...) ::quillvane::write_log_line(__FILE__, __LINE__, __func__, __VA_ARGS__)

#endif  // QUILLVANE_LOGGER_H
