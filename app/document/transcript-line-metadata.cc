/*
 * Turns line metadata into the JSON text of the attribute and back, checking types strictly on the
 * way in.
 */
#include "app/document/transcript-line-metadata.h"

#include <nlohmann/json.hpp>

namespace quillvane::app {

std::string TranscriptLineMetadata::encode() const {
  return std::string("{\"lineId\":") + std::to_string(lineId) + ",\"userEdited\":" + (userEdited ? "true" : "false") +
         "}";
}

std::optional<TranscriptLineMetadata> TranscriptLineMetadata::decode(std::string_view bytes) {
  const auto json = nlohmann::json::parse(bytes, nullptr, /*allow_exceptions=*/false);
  // Malformed input parses to a discarded value instead of throwing; this rejects it along with
  // arrays and plain numbers.
  if (!json.is_object()) return std::nullopt;
  const auto lineId = json.find("lineId");
  const auto userEdited = json.find("userEdited");
  if (lineId == json.end() || userEdited == json.end()) return std::nullopt;
  // A lineId of -1 or 7.0 is not an unsigned integer and gives nothing.
  if (!lineId->is_number_unsigned() || !userEdited->is_boolean()) return std::nullopt;
  return TranscriptLineMetadata{lineId->get<std::uint64_t>(), userEdited->get<bool>()};
}

}  // namespace quillvane::app
