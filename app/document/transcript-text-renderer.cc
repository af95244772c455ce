/*
 * Turns pending transcript lines into attributed text and decides which of them get a speaker
 * heading. renderPendingLines passes each pending line to renderLine, which asks decideHeading.
 * That answer depends on the lines rendered earlier, so one renderer should serve one document and
 * meet its lines in order. The line id stored on each run is how a later pass finds the text to
 * replace.
 */
#include "app/document/transcript-text-renderer.h"

#include <set>

#include "app/document/transcript-document.h"
#include "core/quillvane-utils/speaker-label.h"

namespace quillvane::app {

TranscriptTextRenderer::TranscriptTextRenderer() : TranscriptTextRenderer(Style{}) {}

bool TranscriptTextRenderer::decideHeading(const TranscriptLine& line) {
  // A line without a speaker leaves the heading state alone.
  if (!line.hasSpeakerId) return false;
  bool heading = false;
  if (style_.showSpeakerIds) {
    if (lineHasSpeakerId_.contains(line.id)) {
      heading = true;  // a line keeps its heading when rendered again
    } else if (!firstLineId_ || *firstLineId_ == line.id) {
      firstLineId_ = line.id;
      heading = true;
    } else if (previousLine_) {
      // New lines with speaker indexes 0, 0, 1, 0 get a heading on the first, third and fourth.
      heading = previousLine_->speakerIndex != line.speakerIndex;
    }
  }
  if (!previousLine_ || previousLine_->id != line.id) previousLine_ = line;
  if (heading) lineHasSpeakerId_.insert(line.id);
  return heading;
}

AttributedText TranscriptTextRenderer::renderLine(const TranscriptLine& line) {
  std::string text = line.text;
  // The heading shares the line's run, so replacing that run later replaces the old heading too.
  if (decideHeading(line)) text = "\n" + speaker_label(line.speakerIndex) + ":\n" + text;
  TextAttributes attributes;
  if (style_.fontFamily != "System") attributes.fontFamily = style_.fontFamily;
  attributes.fontSize = style_.fontSize;
  attributes.foregroundColor = style_.fontColor;
  attributes.lineMetadata = TranscriptLineMetadata{line.id, false};
  return AttributedText::fromUtf8(text, attributes);
}

TextRange TranscriptTextRenderer::firstRunOfLine(const AttributedText& storage, std::uint64_t lineId) {
  for (const AttributedText::MetadataRun& run : storage.lineMetadataRuns()) {
    if (run.metadata && run.metadata->lineId == lineId) return run.range;
  }
  return TextRange{storage.length(), 0};
}

bool TranscriptTextRenderer::renderPendingLines(TranscriptDocument& document, AttributedText& storage) {
  std::set<std::uint64_t> idsInText;
  for (const AttributedText::MetadataRun& run : storage.lineMetadataRuns()) {
    if (run.metadata) idsInText.insert(run.metadata->lineId);
  }
  bool rendered = false;
  // A copy: clearing a pending flag notifies observers, which may look at the lines.
  const std::vector<TranscriptLine> lines = document.lines();
  for (const TranscriptLine& line : lines) {
    const auto pending = document.lineIdsNeedingRendering().find(line.id);
    // A line never flagged has no entry and a rendered one holds false; both are skipped.
    if (pending == document.lineIdsNeedingRendering().end() || !pending->second) continue;
    rendered = true;
    const AttributedText text = renderLine(line);
    if (idsInText.contains(line.id)) {
      // Looked up afresh for each line, because earlier replacements in this loop shift the
      // positions after them.
      storage.replaceCharacters(firstRunOfLine(storage, line.id), text);
    } else {
      storage.append(text);
      idsInText.insert(line.id);
    }
    document.setLineNeedsRendering(line.id, false);
  }
  // Done even when nothing was pending, so the document takes over the storage's text either way.
  document.setAttributedText(storage);
  return rendered;
}

}  // namespace quillvane::app
