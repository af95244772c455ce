// Errors raised deep inside a model call gain the name of the step that failed on their way
// to the C interface, which writes them as one line: "<step>: <reason>".
#ifndef QUILLVANE_ERROR_CONTEXT_H
#define QUILLVANE_ERROR_CONTEXT_H

#include <exception>
#include <stdexcept>
#include <string>

namespace quillvane {

// Runs `call` and returns its result; a std::exception it raises is raised again as
// std::runtime_error "<step>: <its text>".
template <typename Call>
decltype(auto) with_error_context(const char* step, Call&& call) {
  try {
    return call();
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string(step) + ": " + error.what());
  }
}

}  // namespace quillvane

#endif  // QUILLVANE_ERROR_CONTEXT_H
