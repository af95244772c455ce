#include "transcript-line.h"

#include <charconv>

namespace QuillvaneVoice {
namespace {

const char* describeBool(bool value) { return value ? "true" : "false"; }

}  // namespace

std::string describeFloat(float value) {
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".eni") == std::string::npos) text += ".0";  // no point, exponent, inf or nan
  return text;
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
