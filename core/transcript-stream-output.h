// The lines of one stream's current run and the C records handed to the caller.
#ifndef QUILLVANE_TRANSCRIPT_STREAM_OUTPUT_H
#define QUILLVANE_TRANSCRIPT_STREAM_OUTPUT_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

#include "core/quillvane-c-api.h"
#include "core/transcriber-line.h"

namespace quillvane {

// Line ids are positional: line_ids[i] belongs to segment i of the stream's segmenter.
// An id can be listed without a stored line when the first transcription of its segment
// failed; such ids are skipped everywhere until a later transcription stores the line,
// so that one failed request does not break the requests after it.
//
// Every method takes the mutex itself; it is recursive so that the transcriber can hold
// it across the whole handling of one segment.
class TranscriptStreamOutput {
 public:
  // Sets is_new / has_text_changed against the stored line, then stores a copy.
  void add_or_update_line(TranscriberLine line);
  // Clears is_updated, is_new and has_text_changed on the lines and on the records
  // already handed out (the records are not rebuilt).
  void clear_update_flags();
  // Completes every open line, marking it updated, and rebuilds the records.
  void mark_all_lines_as_complete();
  // Rebuilds the records, one per stored line in line-id order.
  void update_transcript_from_lines();
  // Forgets every line and id; the transcript becomes empty.
  void clear();
  // The id of segment `index`; a segment past the known ones takes the next value of
  // `counter` (atomic fetch-and-add, so streams sharing it get consecutive ids).
  uint64_t line_id_for_segment(size_t index, std::atomic<uint64_t>& counter);

  transcript_t* transcript() { return &transcript_; }
  std::recursive_mutex& mutex() { return mutex_; }

 private:
  std::recursive_mutex mutex_;
  std::map<uint64_t, TranscriberLine> lines;
  std::vector<uint64_t> line_ids;
  std::vector<transcript_line_t> records;
  transcript_t transcript_{nullptr, 0};
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIPT_STREAM_OUTPUT_H
