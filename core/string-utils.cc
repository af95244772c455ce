/*
 * Plain string helpers that return a new string and leave the caller's text unchanged.
 */
#include "core/string-utils.h"

namespace quillvane {

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
  // An empty pattern matches at every position, so the loop below might never end.
  if (from.empty()) return text;
  size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    // Stepping over the inserted text lets "a" become "aa" without matching itself forever: "aba"
    // gives "aabaa".
    position += to.size();
  }
  return text;
}

std::string trim(const std::string& text, const std::string& characters) {
  const size_t first = text.find_first_not_of(characters);
  if (first == std::string::npos) return {};
  // A kept character exists at this point, so this search cannot fail. For "  ab " with a space as
  // the set, first is 2 and last is 3, giving length 2.
  const size_t last = text.find_last_not_of(characters);
  return text.substr(first, last - first + 1);
}

}  // namespace quillvane
