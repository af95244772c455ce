#include "transcript-line.h"

#include <charconv>

namespace QuillvaneVoice {
namespace {

const char* describeBool(bool value) { return value ? "true" : "false"; }

// With ".0" added where a form has no point: before the exponent, or at the end.
std::string withPoint(std::string text) {
  if (text.find('.') != std::string::npos || text.find_first_of("in") != std::string::npos) return text;
  const size_t exponent = text.find('e');
  text.insert(exponent == std::string::npos ? text.size() : exponent, ".0");
  return text;
}

std::string shortestForm(float value, std::chars_format format) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, format);
  return withPoint(std::string(buffer, result.ptr));
}

}  // namespace

// The shorter of the fixed and the scientific form, each the shortest that reads back to
// the same value and each with a point; the fixed form on a tie.
std::string describeFloat(float value) {
  std::string fixed = shortestForm(value, std::chars_format::fixed);
  std::string scientific = shortestForm(value, std::chars_format::scientific);
  return scientific.size() < fixed.size() ? scientific : fixed;
}

std::string TranscriptLine::description() const {
  return "TranscriptLine(text: " + text + ", startTime: " + describeFloat(startTime) +
         ", duration: " + describeFloat(duration) + ", lineId: " + std::to_string(lineId) +
         ", isComplete: " + describeBool(isComplete) + ", isUpdated: " + describeBool(isUpdated) +
         ", isNew: " + describeBool(isNew) + ", hasTextChanged: " + describeBool(hasTextChanged) +
         ", hasSpeakerId: " + describeBool(hasSpeakerId) + ", speakerId: " + std::to_string(speakerId) +
         ", speakerIndex: " + std::to_string(speakerIndex) + ")";
}

bool TranscriptLine::isEmpty() const { return *this == TranscriptLine{}; }

}  // namespace QuillvaneVoice
