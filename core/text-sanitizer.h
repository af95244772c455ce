// Repairs model text into well-formed UTF-8 before it is stored in a transcript line.
#ifndef QUILLVANE_TEXT_SANITIZER_H
#define QUILLVANE_TEXT_SANITIZER_H

#include <string>

namespace quillvane {

// Copies every structurally complete UTF-8 sequence (one to four bytes with the right
// continuation bytes) and replaces each other byte by '?'. Only the structure is checked:
// overlong forms and encoded surrogates pass unchanged. `text` is NUL-terminated.
std::string sanitize_text(const char* text);

}  // namespace quillvane

#endif  // QUILLVANE_TEXT_SANITIZER_H
