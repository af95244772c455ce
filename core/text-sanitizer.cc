/*
 * Walks a byte string from left to right, measuring the UTF-8 sequence at each position and either
 * copying it whole or writing one '?' and moving on by a single byte. Each step writes as many
 * bytes as it consumes, so the output is as long as the input.
 */
#include "core/text-sanitizer.h"

#include <cstring>

namespace quillvane {
namespace {

bool is_continuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the well-formed sequence starting at `bytes`, or 0 when it is not one.
size_t sequence_length(const unsigned char* bytes, size_t remaining) {
  const unsigned char lead = bytes[0];
  size_t length = 0;
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0)
    length = 2;
  else if ((lead & 0xF0) == 0xE0)
    length = 3;
  else if ((lead & 0xF8) == 0xF0)
    length = 4;
  else
    return 0;
  // Checked before the continuation bytes are read, so a sequence cut off at the end of the text
  // is not read past its end.
  if (remaining < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    if (!is_continuation(bytes[i])) return 0;
  }
  return length;
}

}  // namespace

std::string sanitize_text(const char* text) {
  std::string out;
  if (text == nullptr) return out;
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const size_t size = std::strlen(text);
  out.reserve(size);
  for (size_t at = 0; at < size;) {
    const size_t length = sequence_length(bytes + at, size - at);
    if (length == 0) {
      out += '?';
      ++at;
      continue;
    }
    out.append(text + at, length);
    at += length;
  }
  return out;
}

}  // namespace quillvane
