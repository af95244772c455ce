// The one label of a speaker, shown by the document and by the command-line tool.
#ifndef QUILLVANE_UTILS_SPEAKER_LABEL_H
#define QUILLVANE_UTILS_SPEAKER_LABEL_H

#include <cstdint>
#include <string>

namespace quillvane {

// "Speaker 1" for index 0; counted in 64 bits, so the largest index gives "Speaker 4294967296".
inline std::string speaker_label(uint32_t speaker_index) {
  return "Speaker " + std::to_string(uint64_t{speaker_index} + 1);
}

}  // namespace quillvane

#endif  // QUILLVANE_UTILS_SPEAKER_LABEL_H
