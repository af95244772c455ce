// Writes transcript lines into the editor's text: each line as one run carrying its line
// metadata, the font and the font colour, preceded by a speaker heading ("\nSpeaker 2:\n")
// when the speaker changes. The transcript view drives it with the window's text storage;
// tools that write documents without a window use it the same way.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "app/document/attributed-text.h"
#include "app/document/rgba-color.h"
#include "app/document/transcript-line.h"

namespace quillvane::app {

class TranscriptDocument;

class TranscriptTextRenderer {
 public:
  struct Style {
    std::string fontFamily = "System";  // "System" is the editor's default font
    double fontSize = 13.0;
    RgbaColor fontColor;  // black
    bool showSpeakerIds = true;
  };

  TranscriptTextRenderer();
  explicit TranscriptTextRenderer(Style style) : style_(std::move(style)) {}

  // The attributed text of one line, heading included, and advances the heading state.
  AttributedText renderLine(const TranscriptLine& line);

  // Renders every line of `document` whose rendering is pending, in line order: a line
  // already in `storage` replaces the first run carrying its id, a new one is appended.
  // Clears the pending flags and sets the document's attributed text to `storage`. Returns
  // whether anything was rendered.
  bool renderPendingLines(TranscriptDocument& document, AttributedText& storage);

  // The range of the first run of `storage` whose metadata names `lineId`;
  // (length, 0) when there is none.
  static TextRange firstRunOfLine(const AttributedText& storage, std::uint64_t lineId);

 private:
  bool decideHeading(const TranscriptLine& line);

  Style style_;
  std::optional<TranscriptLine> previousLine_;  // last rendered line with a speaker id
  std::optional<std::uint64_t> firstLineId_;    // first line that got a heading
  std::set<std::uint64_t> lineHasSpeakerId_;    // lines that got a heading
};

}  // namespace quillvane::app
