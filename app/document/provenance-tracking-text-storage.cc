/*
 * Wraps attributed text so that edits made through it keep the link from characters to transcript
 * lines. Each edit changes the stored text and its metadata first and tells the observer last, so
 * the observer sees the finished state. Typed text takes its line id from a neighbouring
 * character, and selections are turned back into line ids by reading the metadata runs.
 */
#include "app/document/provenance-tracking-text-storage.h"

#include "app/document/app-identifiers.h"
#include "app/document/attributed-text-codec.h"
#include "app/document/rtf-reader.h"
#include "app/document/unicode-text.h"

namespace quillvane::app {
namespace {

// A caret this close to the end selects the whole text.
constexpr std::int64_t kCaretEndMargin = 5;

}  // namespace

std::optional<ProvenanceTrackingTextStorage> ProvenanceTrackingTextStorage::fromPasteboard(std::string_view type,
                                                                                           std::string_view data) {
  std::optional<AttributedText> text;
  if (type == kAttributedTextMimeType) {
    text = AttributedTextCodec::decode(data);
  } else if (type == "text/rtf" || type == "application/rtf") {
    text = RtfReader::read(data);
  }
  // Whatever the declared type, data that has given no text so far is tried as strict UTF-8.
  if (!text) {
    auto plain = strictUtf8ToUtf16(data);
    if (!plain) return std::nullopt;
    text = AttributedText(std::move(*plain));
  }
  return ProvenanceTrackingTextStorage(std::move(*text));
}

std::optional<TranscriptLineMetadata> ProvenanceTrackingTextStorage::metadataAtEdit(const AttributedText& text,
                                                                                    TextRange range) {
  const std::int64_t length = text.length();
  if (length == 0) return std::nullopt;
  if (range.location > 0 && range.location <= length) {
    if (auto before = text.attributesAt(range.location - 1).lineMetadata) return before;
  }
  if (range.location >= 0 && range.location < length) {
    return text.attributesAt(range.location).lineMetadata;
  }
  return std::nullopt;
}

void ProvenanceTrackingTextStorage::replaceCharacters(TextRange range, std::u16string_view replacement) {
  const auto inserted = static_cast<std::int64_t>(replacement.size());
  // This has to be read before the replacement, which may delete the character that decides it.
  const auto metadata = metadataAtEdit(backingStore_, range);
  backingStore_.replaceCharacters(range, replacement);
  if (inserted > 0 && metadata) {
    backingStore_.setLineMetadata(TranscriptLineMetadata{metadata->lineId, true}, TextRange{range.location, inserted});
  }
  // Replacing 3 characters with 5 reports the old range and a change of 2.
  notify(EditKind::characters, range, inserted - range.length);
}

void ProvenanceTrackingTextStorage::setAttributes(const std::optional<TextAttributes>& attributes, TextRange range) {
  TextAttributes applied = attributes.value_or(TextAttributes{});
  // The bounds test matters at the end of the text, where there is no character to take metadata
  // from.
  if (attributes && !attributes->lineMetadata && range.location >= 0 && range.location < length()) {
    applied.lineMetadata = backingStore_.attributesAt(range.location).lineMetadata;
  }
  backingStore_.setAttributes(applied, range);
  notify(EditKind::attributes, range, 0);
}

std::vector<std::uint64_t> ProvenanceTrackingTextStorage::lineIdsForRanges(const std::vector<TextRange>& ranges) const {
  const std::int64_t length = this->length();
  std::vector<TextRange> selected = ranges;
  if (ranges.size() == 1 && ranges[0].length == 0) {
    std::int64_t caret = ranges[0].location;
    // With 100 characters, a caret at 94 selects the last 6, and one at 95 or later selects all
    // 100.
    if (caret >= length - kCaretEndMargin) caret = 0;
    selected = {TextRange{caret, length - caret}};
  }
  std::vector<std::uint64_t> ids;
  for (const TextRange& range : selected) {
    for (const AttributedText::MetadataRun& run : backingStore_.lineMetadataRuns(range)) {
      if (run.metadata) ids.push_back(run.metadata->lineId);
    }
  }
  return ids;
}

void ProvenanceTrackingTextStorage::notify(EditKind kind, TextRange range, std::int64_t changeInLength) const {
  // Calling an empty std::function would throw, and an observer is optional.
  if (editObserver_) editObserver_(kind, range, changeInLength);
}

}  // namespace quillvane::app
