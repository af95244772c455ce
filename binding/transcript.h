// The lines of one engine transcript, in the engine's order.
#ifndef QUILLVANE_VOICE_TRANSCRIPT_H
#define QUILLVANE_VOICE_TRANSCRIPT_H

#include <string>
#include <vector>

#include "transcript-line.h"

namespace QuillvaneVoice {

struct Transcript {
  std::vector<TranscriptLine> lines;

  // "Transcript(lines: " + line descriptions joined by line feeds + ")".
  std::string description() const;

  bool operator==(const Transcript&) const = default;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_TRANSCRIPT_H
