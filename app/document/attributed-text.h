// Text with character attributes: a UTF-16 string and attribute runs that cover it.
//
// Every position and length is in UTF-16 code units. Runs are kept maximal: no run is empty
// and no two neighbouring runs have equal attributes. Ranges outside the text are programming
// errors and throw std::out_of_range.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/document/text-attributes.h"
#include "app/document/text-range.h"

namespace quillvane::app {

class AttributedText {
 public:
  struct Run {
    std::int64_t length = 0;
    TextAttributes attributes;
    bool operator==(const Run&) const = default;
  };
  struct AttributeRun {
    TextRange range;
    TextAttributes attributes;
  };
  struct MetadataRun {
    TextRange range;
    std::optional<TranscriptLineMetadata> metadata;
  };

  AttributedText() = default;
  explicit AttributedText(std::u16string text, TextAttributes attributes = {});
  static AttributedText fromUtf8(std::string_view text, TextAttributes attributes = {});
  // Runs must cover the text exactly (lengths >= 0 adding up to its length); otherwise
  // std::invalid_argument. Empty and equal neighbouring runs are merged.
  static AttributedText fromRuns(std::u16string text, std::vector<Run> runs);

  const std::u16string& string() const { return text_; }
  std::string toUtf8() const;
  std::int64_t length() const { return static_cast<std::int64_t>(text_.size()); }
  bool empty() const { return text_.empty(); }
  const std::vector<Run>& storedRuns() const { return runs_; }

  // Maximal runs of equal attributes, clipped to `within` (whole text when absent).
  std::vector<AttributeRun> attributeRuns(std::optional<TextRange> within = std::nullopt) const;
  // Maximal runs of equal line metadata only (other attributes ignored), clipped to `within`.
  std::vector<MetadataRun> lineMetadataRuns(std::optional<TextRange> within = std::nullopt) const;
  // Attributes of the character at `index`; `effectiveRange` receives its maximal run.
  const TextAttributes& attributesAt(std::int64_t index, TextRange* effectiveRange = nullptr) const;

  // Plain-string replacement: the new characters take the attributes of the first replaced
  // character or, for an insertion, of the preceding one (the following one at offset 0).
  void replaceCharacters(TextRange range, std::u16string_view replacement);
  void replaceCharacters(TextRange range, const AttributedText& replacement);
  void append(const AttributedText& other);
  void setAttributes(const TextAttributes& attributes, TextRange range);
  // Calls `change` on a copy of the attributes of every run inside `range`.
  void modifyAttributes(TextRange range, const std::function<void(TextAttributes&)>& change);
  void setLineMetadata(std::optional<TranscriptLineMetadata> metadata, TextRange range);
  AttributedText substring(TextRange range) const;

  bool operator==(const AttributedText&) const = default;

 private:
  void checkRange(TextRange range) const;
  // Calls `visit(range, attributes)` for every stored run, clipped to `within` (whole text
  // when absent), without copying the attributes.
  template <typename Visit>
  void forEachRun(std::optional<TextRange> within, Visit visit) const;
  // Splits the run containing `offset` so that a run starts there; returns that run's index
  // (runs_.size() when `offset` is the text length).
  std::size_t splitAt(std::int64_t offset);
  void normalizeRuns();

  std::u16string text_;
  std::vector<Run> runs_;
};

}  // namespace quillvane::app
