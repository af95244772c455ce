// The editor's text storage: attributed text that keeps track of which transcript line each
// character came from and which characters the user typed ("provenance").
//
// The editor widget routes its two editing primitives through replaceCharacters and
// setAttributes, and its selection through lineIdsForRanges. All on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "app/document/attributed-text.h"

namespace quillvane::app {

class ProvenanceTrackingTextStorage {
 public:
  enum class EditKind { characters, attributes };
  // Called after every edit with the edited range (before the edit) and the change in length,
  // so that a layout can follow.
  using EditObserver = std::function<void(EditKind kind, TextRange range, std::int64_t changeInLength)>;

  ProvenanceTrackingTextStorage() = default;
  explicit ProvenanceTrackingTextStorage(AttributedText text) : backingStore_(std::move(text)) {}
  // From clipboard data: the attributed-text archive type, RTF ("text/rtf",
  // "application/rtf") or otherwise UTF-8 plain text. Nothing when the data is none of these.
  static std::optional<ProvenanceTrackingTextStorage> fromPasteboard(std::string_view type, std::string_view data);

  const std::u16string& string() const { return backingStore_.string(); }
  const AttributedText& attributedText() const { return backingStore_; }
  std::int64_t length() const { return backingStore_.length(); }
  const TextAttributes& attributesAt(std::int64_t index, TextRange* effectiveRange = nullptr) const {
    return backingStore_.attributesAt(index, effectiveRange);
  }
  void setEditObserver(EditObserver observer) { editObserver_ = std::move(observer); }

  // Replaces the characters of `range`. When the line metadata at the edit point exists and
  // `replacement` is not empty, the inserted characters are marked as that line's, edited by
  // the user; the rest of the line keeps its own metadata. Deleting marks nothing.
  void replaceCharacters(TextRange range, std::u16string_view replacement);
  // Replaces the attributes of `range`; nothing clears all of them. Attributes without line
  // metadata take the metadata found at the range's start, so restyling keeps provenance.
  void setAttributes(const std::optional<TextAttributes>& attributes, TextRange range);
  // The line ids under a selection. A single caret selects from the caret to the end, or
  // the whole text when the caret is within the last five characters. One id per metadata
  // run; an id may repeat.
  std::vector<std::uint64_t> lineIdsForRanges(const std::vector<TextRange>& ranges) const;

  // The metadata an edit at `range` is attributed to: that of the character before the edit
  // point, else that of the character at it.
  static std::optional<TranscriptLineMetadata> metadataAtEdit(const AttributedText& text, TextRange range);

 private:
  void notify(EditKind kind, TextRange range, std::int64_t changeInLength) const;

  AttributedText backingStore_;
  EditObserver editObserver_;
};

}  // namespace quillvane::app
