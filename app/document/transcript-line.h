// One line of a transcript, as the speech engine recognised it and the user edited it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/document/timestamp.h"

namespace quillvane::app {

// Which capture produced a line.
enum class Source { microphone, systemAudio };

// "microphone" / "systemAudio".
std::string_view sourceName(Source source);
std::optional<Source> sourceFromName(std::string_view name);

struct TranscriptLine {
  std::uint64_t id = 0;  // issued by the engine; 0 is the leading line
  std::string text;      // UTF-8
  Timestamp startTime = 0.0;
  double duration = 0.0;  // seconds
  bool hasSpeakerId = false;
  std::uint32_t speakerIndex = 0;
  Source source = Source::systemAudio;

  Timestamp endTime() const { return startTime + duration; }
  bool operator==(const TranscriptLine&) const = default;

  // The line a new document starts with: id 0, text "\n", starting at the Unix epoch so that
  // it stays first after every sort.
  static TranscriptLine leadingLine();
};

}  // namespace quillvane::app
