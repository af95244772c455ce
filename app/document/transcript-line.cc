/*
 * Maps sources to their names and back, and builds the leading line.
 */
#include "app/document/transcript-line.h"

namespace quillvane::app {

std::string_view sourceName(Source source) { return source == Source::microphone ? "microphone" : "systemAudio"; }

std::optional<Source> sourceFromName(std::string_view name) {
  if (name == "microphone") return Source::microphone;
  if (name == "systemAudio") return Source::systemAudio;
  // Matching is exact, so "Microphone" gives nothing.
  return std::nullopt;
}

TranscriptLine TranscriptLine::leadingLine() {
  TranscriptLine line;
  line.id = 0;
  line.text.assign(1, '\n');
  // As a Timestamp this is 0 - 978307200 = -978307200.
  line.startTime = fromUnixSeconds(0.0);
  line.source = Source::systemAudio;
  return line;
}

}  // namespace quillvane::app
