// The text of one speech segment, from whichever speech model the transcriber loaded.
//
// A line is transcribed again at each request while its segment grows. A model that keeps
// work between those requests (the streaming model keeps its encoder state and how much
// audio it has consumed) puts it in a LineTranscriptionState that it creates and the
// caller keeps with the line, one state per line, until the line is complete. So lines of
// different streams never share model state.
#ifndef QUILLVANE_SEGMENT_TRANSCRIBER_H
#define QUILLVANE_SEGMENT_TRANSCRIBER_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace quillvane {

// What a model remembers about one line between requests; opaque to the caller.
class LineTranscriptionState {
 public:
  virtual ~LineTranscriptionState() = default;
};

// The states of a stream's open lines, by line id.
using LineStates = std::map<uint64_t, std::unique_ptr<LineTranscriptionState>>;

class SegmentTranscriber {
 public:
  virtual ~SegmentTranscriber() = default;

  // A fresh state for a new line; null when the model keeps nothing between requests.
  virtual std::unique_ptr<LineTranscriptionState> new_line_state() const = 0;

  // The text of the line's audio so far (16 kHz; the same line always passes the same
  // audio extended at the end), repaired into well-formed UTF-8. `state` is the line's own
  // state from new_line_state() (null when that gave null). `is_final`: the segment is
  // complete, so the model gives out everything it held back for look-ahead. Raises
  // std::runtime_error when a model call fails. Safe to call from several threads with
  // different states: implementations serialise their model use themselves.
  virtual std::string transcribe(const float* audio, size_t count, bool is_final, LineTranscriptionState* state) = 0;
};

}  // namespace quillvane

#endif  // QUILLVANE_SEGMENT_TRANSCRIBER_H
