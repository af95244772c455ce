// A stretch of attributed text, counted in UTF-16 code units.
#pragma once

#include <cstdint>

namespace quillvane::app {

struct TextRange {
  std::int64_t location = 0;
  std::int64_t length = 0;

  std::int64_t end() const { return location + length; }
  bool operator==(const TextRange&) const = default;
};

}  // namespace quillvane::app
