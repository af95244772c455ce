/*
 * Builds errors through factories that fix the code for each named kind, so kind and code can
 * differ freely only in custom errors, which carry the code they are given.
 */
#include "quillvane-error.h"

#include <utility>

namespace QuillvaneVoice {

QuillvaneError::QuillvaneError(Kind kind, std::string message, int32_t code)
    : kind_(kind), message_(std::move(message)), code_(code) {}

QuillvaneError QuillvaneError::unknown(std::string message) { return {Kind::unknown, std::move(message), -1}; }

QuillvaneError QuillvaneError::invalidHandle(std::string message) {
  return {Kind::invalidHandle, std::move(message), -2};
}

QuillvaneError QuillvaneError::invalidArgument(std::string message) {
  return {Kind::invalidArgument, std::move(message), -3};
}

QuillvaneError QuillvaneError::custom(std::string message, int32_t code) {
  return {Kind::custom, std::move(message), code};
}

// These cases mirror the codes set by the factories, so code() always returns the result passed
// in. The sign is not tested here: check() calls this only for negative results.
QuillvaneError QuillvaneError::fromResult(int32_t result) {
  switch (result) {
    case -1:
      return unknown("Unknown error");
    case -2:
      return invalidHandle("Invalid handle");
    case -3:
      return invalidArgument("Invalid argument");
    default:
      return custom("Unknown error code: " + std::to_string(result), result);
  }
}

}  // namespace QuillvaneVoice
