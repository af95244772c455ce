// The five line events a stream delivers, and the listener interface for objects.
#ifndef QUILLVANE_VOICE_TRANSCRIPT_EVENT_H
#define QUILLVANE_VOICE_TRANSCRIPT_EVENT_H

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "transcript-line.h"

namespace QuillvaneVoice {

// A line appears for the first time.
struct LineStarted {
  TranscriptLine line;
  int32_t streamHandle = 0;
};

// An open line was touched (new audio) but is not complete.
struct LineUpdated {
  TranscriptLine line;
  int32_t streamHandle = 0;
};

// A line's text differs from the previous transcript's.
struct LineTextChanged {
  TranscriptLine line;
  int32_t streamHandle = 0;
};

// A line is complete and will not change again.
struct LineCompleted {
  TranscriptLine line;
  int32_t streamHandle = 0;
};

// A failure reported as an event: the last transcript of a stop, or a failing callback
// listener.
struct TranscriptError {
  std::optional<TranscriptLine> storedLine;
  int32_t streamHandle = 0;
  std::exception_ptr error;

  // The stored line, or the empty line when none is stored.
  TranscriptLine line() const { return storedLine.value_or(TranscriptLine{}); }
  // The error's text (what() of a standard exception), or "Unknown error".
  std::string errorDescription() const;
};

using TranscriptEvent = std::variant<LineStarted, LineUpdated, LineTextChanged, LineCompleted, TranscriptError>;

// The common fields of every event kind.
TranscriptLine eventLine(const TranscriptEvent& event);
int32_t eventStreamHandle(const TranscriptEvent& event);

// A callback listener. It may throw: the stream then delivers a TranscriptError.
using TranscriptEventCallback = std::function<void(const TranscriptEvent&)>;

// An object listener: each callback has an empty default, so an implementation overrides
// only what it needs. Callbacks should not throw; one that does is treated like a
// failing callback listener.
class TranscriptEventListener {
 public:
  virtual ~TranscriptEventListener() = default;
  virtual void onLineStarted(const LineStarted&) {}
  virtual void onLineUpdated(const LineUpdated&) {}
  virtual void onLineTextChanged(const LineTextChanged&) {}
  virtual void onLineCompleted(const LineCompleted&) {}
  virtual void onError(const TranscriptError&) {}
};

// Calls the listener's callback that matches the event's kind.
void dispatchToListener(TranscriptEventListener& listener, const TranscriptEvent& event);

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_TRANSCRIPT_EVENT_H
