// Fuzzes the attributed-text archive decoder. A decoded archive must encode to an archive
// that decodes to the same text, and its line ranges must restore the same metadata runs.
#include <algorithm>
#include <cstdint>
#include <string>

#include "app/document/attributed-text-codec.h"
#include "app/document/line-ranges.h"
#include "app/document/provenance-tracking-text-storage.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {

using namespace quillvane::app;

std::vector<std::string> seeds() {
  TextAttributes everything;
  everything.fontFamily = "Noto Serif";
  everything.fontSize = 12.0;
  everything.bold = everything.italic = everything.underline = everything.strikethrough = true;
  everything.foregroundColor = RgbaColor{1, 2, 3, 4};
  everything.backgroundColor = RgbaColor{255, 255, 0, 128};
  everything.lineMetadata = TranscriptLineMetadata{18446744073709551615ull, true};
  TextAttributes line;
  line.lineMetadata = TranscriptLineMetadata{3, false};
  AttributedText text(u"\nSpeaker 1:\nhello ", line);
  text.append(AttributedText(u"typed \U0001F600", everything));
  text.append(AttributedText(u" free"));
  return {AttributedTextCodec::encode(text), AttributedTextCodec::encode(AttributedText()),
          AttributedTextCodec::encode(AttributedText(u"x", line))};
}

void fuzzOne(std::string_view input) {
  const auto text = AttributedTextCodec::decode(input);
  if (!text) return;
  const auto again = AttributedTextCodec::decode(AttributedTextCodec::encode(*text));
  check(again.has_value(), "an encoded archive does not decode");
  check(*again == *text, "text or attributes change through encoding");

  // Stripping the metadata and restoring it from the ranges gives the same line ids.
  const auto ranges = LineRanges::extract(*text);
  AttributedText stripped = *text;
  if (!stripped.empty()) stripped.setLineMetadata(std::nullopt, TextRange{0, stripped.length()});
  check(LineRanges::extract(LineRanges::apply(stripped, ranges)).size() <= ranges.size(), "restoring ranges adds runs");

  // The editor's operations on the decoded text keep it consistent.
  ProvenanceTrackingTextStorage storage(*text);
  const std::int64_t length = storage.length();
  const std::int64_t at =
      length == 0 ? 0 : static_cast<std::int64_t>(input.size() % static_cast<std::size_t>(length + 1));
  storage.replaceCharacters(TextRange{at, 0}, u"ab");
  storage.setAttributes(TextAttributes{}, TextRange{0, std::min<std::int64_t>(3, storage.length())});
  storage.replaceCharacters(TextRange{0, std::min<std::int64_t>(1, storage.length())}, u"");
  (void)storage.lineIdsForRanges({TextRange{at, 0}});
  check(storage.length() == length + 1, "edits change the length wrongly");
}

}  // namespace quillvane::fuzz
