// Checks the lines a pipeline run completed against the sentences of its meeting script:
// nothing lost, nothing doubled, nothing made up.
#pragma once

#include <string>
#include <vector>

#include "fixtures/meeting-script.h"
#include "fixtures/pipeline-run.h"

namespace quillvane::soak {

struct LineCheck {
  std::size_t sentences = 0;
  std::size_t lines = 0;
  // A sentence that no completed line of its talker overlaps: its words never reached the
  // document.
  std::vector<std::string> lost;
  // Two lines of one talker that overlap in time: the same audio made two lines.
  std::vector<std::string> doubled;
  // A line that overlaps no sentence of its talker: made from silence or from misplaced audio.
  std::vector<std::string> unexplained;
  // Sentences covered by more than one line (cut inside by the segmenter; nothing is lost).
  std::size_t split = 0;

  bool passed() const { return lost.empty() && doubled.empty() && unexplained.empty(); }
};

LineCheck check_lines(const fixtures::MeetingScript& script, std::vector<fixtures::CompletedLine> lines);

}  // namespace quillvane::soak
