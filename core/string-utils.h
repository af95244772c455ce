#ifndef QUILLVANE_STRING_UTILS_H
#define QUILLVANE_STRING_UTILS_H

#include <string>

namespace quillvane {

// Replaces every occurrence of `from`; inserted text is never searched again.
// An empty `from` leaves the text unchanged.
std::string replace_all(std::string text, const std::string& from, const std::string& to);

// Removes the characters of the set `characters` from both ends.
std::string trim(const std::string& text, const std::string& characters);

}  // namespace quillvane

#endif  // QUILLVANE_STRING_UTILS_H
