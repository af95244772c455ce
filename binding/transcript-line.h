// One line of a transcript, copied out of the engine: the caller owns every byte of it.
#ifndef QUILLVANE_VOICE_TRANSCRIPT_LINE_H
#define QUILLVANE_VOICE_TRANSCRIPT_LINE_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QuillvaneVoice {

struct TranscriptLine {
  // At most this many samples of a line's audio are copied.
  static constexpr size_t maxCopiedAudioSamples = 10'000'000;

  std::string text;     // UTF-8; empty when the engine gave none
  float startTime = 0;  // seconds from the start of the stream's current run
  float duration = 0;   // seconds
  uint64_t lineId = 0;
  bool isComplete = false;  // the line will not change again
  bool isUpdated = false;   // touched by the call that produced it
  bool isNew = false;       // first appearance in that call
  bool hasTextChanged = false;
  bool hasSpeakerId = false;  // speakerId and speakerIndex are valid
  uint64_t speakerId = 0;
  uint32_t speakerIndex = 0;
  // 16 kHz mono, when the engine returned it and the line changed in this transcript
  // (isUpdated); unchanged lines come without it.
  std::optional<std::vector<float>> audioData;

  // "TranscriptLine(text: ..., startTime: 1.5, ...)"; audioData is not described.
  std::string description() const;
  // True for the line whose every field is zero, false or empty (used by errors).
  bool isEmpty() const;

  bool operator==(const TranscriptLine&) const = default;
};

// The shortest text with a decimal point that reads back to the same float: fixed or
// scientific, whichever is shorter ("1.0", "0.25", "1.0e+20", "1.2e+06"); "inf", "nan".
std::string describeFloat(float value);

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_TRANSCRIPT_LINE_H
