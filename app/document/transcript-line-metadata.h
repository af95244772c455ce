// The line metadata that ties a stretch of rendered text to its transcript line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillvane::app {

struct TranscriptLineMetadata {
  std::uint64_t lineId = 0;
  // True for text that the user typed or pasted into the line.
  bool userEdited = false;

  bool operator==(const TranscriptLineMetadata&) const = default;

  // The attribute value: the JSON object {"lineId": <number>, "userEdited": <bool>}, keys in
  // that order. Ids above 2^63 are written exactly.
  std::string encode() const;
  // Both keys are required and must have their types; anything else gives nothing, which
  // every user of the attribute treats as "no metadata".
  static std::optional<TranscriptLineMetadata> decode(std::string_view bytes);
};

}  // namespace quillvane::app
