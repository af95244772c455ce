/*
 * Converts C strings to typed values and turns each failure into a std::runtime_error that quotes
 * the input. The numeric parsers share one template that checks for null, runs the standard
 * conversion and adds a prefix to its error; the boolean parser compares lowercased text itself.
 */
#include "core/string-parsers.h"

#include <cctype>
#include <stdexcept>

namespace quillvane {
namespace {

void require_text(const char* text) {
  if (text == nullptr) throw std::runtime_error("Input is null");
}

// Runs one of the standard conversions and rewraps its failure with our prefix.
template <typename Convert>
auto convert_or_throw(const char* text, const char* prefix, Convert convert) {
  // The null check must come first, because building a std::string from a null pointer is
  // undefined.
  require_text(text);
  try {
    return convert(std::string(text));
  } catch (const std::exception& error) {
    // Covers both text without a number and a number out of range. Trailing characters are no
    // failure: "12px" parses as 12.
    throw std::runtime_error(std::string(prefix) + text + "': " + error.what());
  }
}

}  // namespace

bool bool_from_string(const char* text) {
  require_text(text);
  // Only the comparison uses the lowercase copy; the error quotes the original. White space is not
  // trimmed, so " true" is rejected.
  const std::string lower = to_lowercase(text);
  if (lower == "true" || lower == "1") return true;
  if (lower == "false" || lower == "0") return false;
  throw std::runtime_error(std::string("Invalid boolean string: '") + text + "'");
}

float float_from_string(const char* text) {
  return convert_or_throw(text, "Invalid float string: '", [](const std::string& s) { return std::stof(s); });
}

int32_t int32_from_string(const char* text) {
  return convert_or_throw(text, "Invalid int32_t string: '",
                          [](const std::string& s) { return static_cast<int32_t>(std::stoi(s)); });
}

size_t size_t_from_string(const char* text) {
  return convert_or_throw(text, "Invalid size_t string: '",
                          [](const std::string& s) { return static_cast<size_t>(std::stoul(s)); });
}

std::string to_lowercase(const std::string& text) {
  std::string lower = text;
  // std::tolower is undefined for negative values other than EOF, which bytes above 0x7F become
  // where char is signed; hence the cast to unsigned char.
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace quillvane
