// Reading the small files of a model directory (the tokenizer, the streaming
// configuration) with their size bounded before anything is read: only a regular file is
// read, so a link to a device or a pipe can neither hang the load nor fill the memory.
#ifndef QUILLVANE_REGULAR_FILE_H
#define QUILLVANE_REGULAR_FILE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quillvane {

// The whole content of the regular file at `path` (links followed). Throws
// std::runtime_error when the file cannot be opened ("Failed to open <what> at <path>:
// <reason>"), is not a regular file or is larger than `max_size` bytes ("Refusing <what>
// at <path>: <why>").
std::vector<uint8_t> read_regular_file(const char* path, size_t max_size, const std::string& what);

}  // namespace quillvane

#endif  // QUILLVANE_REGULAR_FILE_H
