// The lines of one stream's current run and the C records handed to the caller.
#ifndef QUILLVANE_TRANSCRIPT_STREAM_OUTPUT_H
#define QUILLVANE_TRANSCRIPT_STREAM_OUTPUT_H

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <vector>

#include "core/quillvane-c-api.h"
#include "core/transcriber-line.h"

namespace quillvane {

// Line ids are positional: line_ids_[i] belongs to segment i of the stream's segmenter.
// An id can be listed without a stored line when the first transcription of its segment
// failed; such ids are skipped everywhere until a later transcription stores the line,
// so that one failed request does not break the requests after it.
//
// Each run (from one clear() to the next) has a number. The methods that take a run do
// nothing for a run that is over, so a request that was still transcribing when the
// stream was restarted cannot put lines of the old run into the new one.
//
// Every method takes the mutex itself, only for its own short work.
class TranscriptStreamOutput {
 public:
  // Sets is_new / has_text_changed against the stored line, then stores it.
  void add_or_update_line(TranscriberLine line);
  // Clears is_updated, is_new and has_text_changed on the lines and on the records
  // already handed out (the records are not rebuilt).
  void clear_update_flags();
  // Completes every open line, marking it updated, and rebuilds the records.
  void mark_all_lines_as_complete();
  // Rebuilds the records, one per stored line in line-id order.
  void update_transcript_from_lines();
  // Forgets every line and id and begins a new run; the transcript becomes empty.
  void clear();
  // The id of segment `index`; a segment past the known ones takes the next value of
  // `counter` (atomic fetch-and-add, so streams sharing it get consecutive ids).
  uint64_t line_id_for_segment(size_t index, std::atomic<uint64_t>& counter);

  // The same within a request of `run`; nothing (and false or no id) once the run is over.
  uint64_t current_run() const;
  bool begin_request(uint64_t run);
  std::optional<uint64_t> line_id_for_segment(size_t index, std::atomic<uint64_t>& counter, uint64_t run);
  bool add_or_update_line(TranscriberLine line, uint64_t run);
  // Ends a request: with the segmenter stopped every line is completed; the records are
  // rebuilt. For a run that is over, the current transcript is returned untouched.
  transcript_t* finish_request(uint64_t run, bool segmenter_active);

  transcript_t* transcript() { return &transcript_; }

 private:
  void clear_update_flags_locked();
  void mark_all_lines_as_complete_locked();
  void update_transcript_from_lines_locked();
  void add_or_update_line_locked(TranscriberLine line);
  uint64_t line_id_for_segment_locked(size_t index, std::atomic<uint64_t>& counter);

  mutable std::mutex mutex_;
  uint64_t run_ = 0;
  std::map<uint64_t, TranscriberLine> lines_;
  std::vector<uint64_t> line_ids_;
  std::vector<transcript_line_t> records_;
  transcript_t transcript_{nullptr, 0};
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIPT_STREAM_OUTPUT_H
