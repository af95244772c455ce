#include "core/path-utils.h"

namespace quillvane {

std::string append_path_component(const std::string& base, const std::string& component) {
  std::string head = base;
  // The root directory keeps its separator, so that "/" joined with "x" stays absolute.
  if (head.size() > 1 && head.back() == '/') head.pop_back();
  std::string tail = component;
  if (!tail.empty() && tail.front() == '/') tail.erase(0, 1);
  if (tail.empty()) return head;
  if (head.empty()) return tail;
  if (head == "/") return head + tail;
  return head + "/" + tail;
}

}  // namespace quillvane
