/*
 * Edits and reads a UTF-16 string together with the attribute runs that cover it. Reads go through
 * forEachRun(), which clips the runs to a range. Edits check the range, call splitAt() at both
 * ends so that whole runs can be changed or exchanged, and finish with normalizeRuns(). Between
 * those steps the runs may be split finer than the class promises, so an edit that splits must
 * also normalize.
 */
#include "app/document/attributed-text.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "app/document/unicode-text.h"

namespace quillvane::app {

AttributedText::AttributedText(std::u16string text, TextAttributes attributes) : text_(std::move(text)) {
  // Empty text gets no run, because an empty run would break the invariant; the given attributes
  // are then dropped.
  if (!text_.empty()) runs_.push_back(Run{length(), std::move(attributes)});
}

AttributedText AttributedText::fromUtf8(std::string_view text, TextAttributes attributes) {
  return AttributedText(utf8ToUtf16(text), std::move(attributes));
}

AttributedText AttributedText::fromRuns(std::u16string text, std::vector<Run> runs) {
  std::int64_t total = 0;
  for (const Run& run : runs) {
    // Comparing with the room that is left keeps the sum from overflowing: two lengths of
    // INT64_MAX would overflow if added first, but here the first is already refused.
    if (run.length < 0 || run.length > static_cast<std::int64_t>(text.size()) - total) {
      throw std::invalid_argument("attribute runs do not fit the text");
    }
    total += run.length;
  }
  if (total != static_cast<std::int64_t>(text.size())) {
    throw std::invalid_argument("attribute runs do not cover the text");
  }
  AttributedText result;
  result.text_ = std::move(text);
  result.runs_ = std::move(runs);
  result.normalizeRuns();
  return result;
}

std::string AttributedText::toUtf8() const { return utf16ToUtf8(text_); }

void AttributedText::checkRange(TextRange range) const {
  // The length is compared with what remains after location, since location + length could
  // overflow.
  if (range.location < 0 || range.length < 0 || range.location > length() || range.length > length() - range.location) {
    throw std::out_of_range("text range outside the attributed text");
  }
}

template <typename Visit>
void AttributedText::forEachRun(std::optional<TextRange> within, Visit visit) const {
  const TextRange limit = within.value_or(TextRange{0, length()});
  checkRange(limit);
  std::int64_t start = 0;
  for (const Run& run : runs_) {
    // With runs of 5 and 3 units and a limit of 4 units from 3, the visits get {3, 2} and {5, 2}.
    const std::int64_t from = std::max(start, limit.location);
    const std::int64_t to = std::min(start + run.length, limit.end());
    if (from < to) visit(TextRange{from, to - from}, run.attributes);
    start += run.length;
    if (start >= limit.end()) break;
  }
}

std::vector<AttributedText::AttributeRun> AttributedText::attributeRuns(std::optional<TextRange> within) const {
  std::vector<AttributeRun> result;
  forEachRun(within, [&result](TextRange range, const TextAttributes& attributes) {
    result.push_back(AttributeRun{range, attributes});
  });
  return result;
}

std::vector<AttributedText::MetadataRun> AttributedText::lineMetadataRuns(std::optional<TextRange> within) const {
  std::vector<MetadataRun> result;
  forEachRun(within, [&result](TextRange range, const TextAttributes& attributes) {
    // Neighbouring pieces touch, so extending the last range is enough: a bold and a plain run of
    // the same line become one entry.
    if (!result.empty() && result.back().metadata == attributes.lineMetadata) {
      result.back().range.length += range.length;
    } else {
      result.push_back(MetadataRun{range, attributes.lineMetadata});
    }
  });
  return result;
}

// The reference points into the stored runs, so an edit of this text may invalidate it; copy the
// attributes before changing anything.
const TextAttributes& AttributedText::attributesAt(std::int64_t index, TextRange* effectiveRange) const {
  if (index < 0 || index >= length()) throw std::out_of_range("index outside the attributed text");
  std::int64_t start = 0;
  for (const Run& run : runs_) {
    if (index < start + run.length) {
      if (effectiveRange) *effectiveRange = TextRange{start, run.length};
      return run.attributes;
    }
    start += run.length;
  }
  throw std::logic_error("attribute runs do not cover the text");
}

void AttributedText::replaceCharacters(TextRange range, std::u16string_view replacement) {
  checkRange(range);
  // Stays at the defaults when the text is empty, as there is no neighbour to inherit from.
  TextAttributes attributes;
  if (range.length > 0) {
    attributes = attributesAt(range.location);
  } else if (range.location > 0) {
    attributes = attributesAt(range.location - 1);
  } else if (!empty()) {
    attributes = attributesAt(0);
  }
  replaceCharacters(range, AttributedText(std::u16string(replacement), std::move(attributes)));
}

void AttributedText::replaceCharacters(TextRange range, const AttributedText& replacement) {
  // Splitting would change the replacement's own runs, and a vector cannot insert a range of
  // itself, so a copy is used.
  if (&replacement == this) {
    replaceCharacters(range, AttributedText(replacement));
    return;
  }
  checkRange(range);
  // The start is split first, because that split can shift the index of the end. Replacing {3, 4}
  // in a single run of 10 gives runs 3 and 7 with first = 1, then 3, 4 and 3 with last = 2, so one
  // run is erased. For an empty range both indexes are equal and nothing is erased.
  const std::size_t first = splitAt(range.location);
  const std::size_t last = splitAt(range.end());
  runs_.erase(runs_.begin() + static_cast<std::ptrdiff_t>(first), runs_.begin() + static_cast<std::ptrdiff_t>(last));
  runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(first), replacement.runs_.begin(), replacement.runs_.end());
  text_.replace(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length), replacement.text_);
  normalizeRuns();
}

void AttributedText::append(const AttributedText& other) { replaceCharacters(TextRange{length(), 0}, other); }

void AttributedText::setAttributes(const TextAttributes& attributes, TextRange range) {
  modifyAttributes(range, [&attributes](TextAttributes& target) { target = attributes; });
}

void AttributedText::modifyAttributes(TextRange range, const std::function<void(TextAttributes&)>& change) {
  checkRange(range);
  if (range.length == 0) return;
  const std::size_t first = splitAt(range.location);
  const std::size_t last = splitAt(range.end());
  // After the splits these runs lie wholly inside the range, so text outside it keeps its
  // attributes.
  for (std::size_t i = first; i < last; ++i) change(runs_[i].attributes);
  normalizeRuns();
}

void AttributedText::setLineMetadata(std::optional<TranscriptLineMetadata> metadata, TextRange range) {
  modifyAttributes(range, [&metadata](TextAttributes& target) { target.lineMetadata = metadata; });
}

AttributedText AttributedText::substring(TextRange range) const {
  std::vector<Run> runs;
  forEachRun(range, [&runs](TextRange piece, const TextAttributes& attributes) {
    runs.push_back(Run{piece.length, attributes});
  });
  // forEachRun() has already thrown for a bad range, so the casts see no negative numbers.
  return fromRuns(text_.substr(static_cast<std::size_t>(range.location), static_cast<std::size_t>(range.length)),
                  std::move(runs));
}

std::size_t AttributedText::splitAt(std::int64_t offset) {
  std::int64_t start = 0;
  for (std::size_t i = 0; i < runs_.size(); ++i) {
    if (offset == start) return i;
    if (offset < start + runs_[i].length) {
      // The tail is built before the head is shortened, as it needs the old length: offset 7 in a
      // run of 7 starting at 3 leaves a head of 4 and a tail of 3.
      Run tail{start + runs_[i].length - offset, runs_[i].attributes};
      runs_[i].length = offset - start;
      runs_.insert(runs_.begin() + static_cast<std::ptrdiff_t>(i) + 1, std::move(tail));
      return i + 1;
    }
    start += runs_[i].length;
  }
  return runs_.size();
}

// Equality compares the runs one by one, so the same content split differently would count as
// unequal without this step.
void AttributedText::normalizeRuns() {
  std::vector<Run> merged;
  merged.reserve(runs_.size());
  for (Run& run : runs_) {
    // Dropping empty runs first lets their neighbours meet: bold 2, italic 0, bold 3 becomes bold
    // 5.
    if (run.length == 0) continue;
    if (!merged.empty() && merged.back().attributes == run.attributes) {
      merged.back().length += run.length;
    } else {
      merged.push_back(std::move(run));
    }
  }
  runs_ = std::move(merged);
}

}  // namespace quillvane::app
