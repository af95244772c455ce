/*
 * Hands the message to std::runtime_error for what() and keeps the code beside it.
 */
#include "app/document/document-error.h"

namespace quillvane::app {

DocumentError::DocumentError(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

}  // namespace quillvane::app
