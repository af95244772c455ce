/*
 * Builds a transcript's text from its lines' descriptions; no lines gives "Transcript(lines: )".
 */
#include "transcript.h"

namespace QuillvaneVoice {

std::string Transcript::description() const {
  std::string text = "Transcript(lines: ";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) text += '\n';
    text += lines[i].description();
  }
  return text + ")";
}

}  // namespace QuillvaneVoice
