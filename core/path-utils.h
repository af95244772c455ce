#ifndef QUILLVANE_PATH_UTILS_H
#define QUILLVANE_PATH_UTILS_H

#include <string>

namespace quillvane {

// Joins base and component with exactly one '/': one trailing '/' of base and one leading
// '/' of component are dropped; an empty side yields the other.
std::string append_path_component(const std::string& base, const std::string& component);

}  // namespace quillvane

#endif  // QUILLVANE_PATH_UTILS_H
