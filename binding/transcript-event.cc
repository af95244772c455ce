/*
 * Gives uniform access to the event variant: the line, the stream handle and the matching listener
 * callback are each chosen by std::visit. An event kind added to the variant must fit all three
 * visits, or this code no longer compiles.
 */
#include "transcript-event.h"

#include <type_traits>

namespace QuillvaneVoice {

std::string TranscriptError::errorDescription() const {
  if (!error) return "Unknown error";
  try {
    // An exception_ptr can only be inspected by rethrowing it; what() is copied into the result
    // while the exception is still alive.
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown error";
  }
}

TranscriptLine eventLine(const TranscriptEvent& event) {
  return std::visit(
      [](const auto& e) -> TranscriptLine {
        // TranscriptError has line() instead of a line field, so the branch must be discarded at
        // compile time.
        if constexpr (std::is_same_v<std::decay_t<decltype(e)>, TranscriptError>) {
          return e.line();
        } else {
          return e.line;
        }
      },
      event);
}

int32_t eventStreamHandle(const TranscriptEvent& event) {
  return std::visit([](const auto& e) { return e.streamHandle; }, event);
}

void dispatchToListener(TranscriptEventListener& listener, const TranscriptEvent& event) {
  struct Dispatch {
    TranscriptEventListener& listener;
    void operator()(const LineStarted& e) const { listener.onLineStarted(e); }
    void operator()(const LineUpdated& e) const { listener.onLineUpdated(e); }
    void operator()(const LineTextChanged& e) const { listener.onLineTextChanged(e); }
    void operator()(const LineCompleted& e) const { listener.onLineCompleted(e); }
    void operator()(const TranscriptError& e) const { listener.onError(e); }
  };
  std::visit(Dispatch{listener}, event);
}

}  // namespace QuillvaneVoice
