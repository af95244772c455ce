// Which stretch of the editor's text belongs to which transcript line.
#pragma once

#include <cstdint>

#include "app/document/text-range.h"

namespace quillvane::app {

struct TranscriptLineRange {
  TextRange range;  // UTF-16 code units of the attributed text
  std::uint64_t lineId = 0;

  bool operator==(const TranscriptLineRange&) const = default;
};

}  // namespace quillvane::app
