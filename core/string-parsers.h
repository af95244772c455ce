// Parsers for option values given as text. Each raises std::runtime_error with a fixed
// message naming the text as the caller wrote it.
#ifndef QUILLVANE_STRING_PARSERS_H
#define QUILLVANE_STRING_PARSERS_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace quillvane {

// "true"/"1" and "false"/"0", in any letter case; nothing else.
bool bool_from_string(const char* text);
// The longest number at the start of the text (after leading white space).
float float_from_string(const char* text);
int32_t int32_from_string(const char* text);
// A leading minus sign wraps modulo 2^64, as strtoul does.
size_t size_t_from_string(const char* text);

// Every byte through the C library's lowercase mapping.
std::string to_lowercase(const std::string& text);

}  // namespace quillvane

#endif  // QUILLVANE_STRING_PARSERS_H
