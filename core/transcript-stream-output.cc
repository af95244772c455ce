/*
 * Holds a stream's transcript in two layers: lines_ owns the text and audio, while records_ are C
 * structs that point into those lines, and transcript_ points at records_. A request runs
 * begin_request(), then line_id_for_segment() and add_or_update_line() per segment, then
 * finish_request(), which rebuilds the records. Each of these compares the run number and does its
 * work under one hold of mutex_, so clear() cannot slip in between.
 */
#include "core/transcript-stream-output.h"

namespace quillvane {
namespace {

using Lock = std::lock_guard<std::mutex>;

// Text and audio are borrowed from the line: the record's pointers hold only until that line is
// replaced or erased. A line without text gives a null pointer, while an empty text gives a valid
// pointer to "".
transcript_line_t record_of(const TranscriberLine& line) {
  transcript_line_t record{};
  record.text = line.text ? line.text->c_str() : nullptr;
  record.audio_data = line.audio_data.empty() ? nullptr : line.audio_data.data();
  record.audio_data_count = line.audio_data.size();
  record.start_time = line.start_time;
  record.duration = line.duration;
  record.id = line.id;
  record.is_complete = line.is_complete;
  record.is_updated = line.is_updated;
  record.is_new = line.is_new;
  record.has_text_changed = line.has_text_changed;
  record.has_speaker_id = line.has_speaker_id;
  record.speaker_id = line.speaker_id;
  record.speaker_index = line.speaker_index;
  record.last_transcription_latency_ms = line.last_transcription_latency_ms;
  return record;
}

}  // namespace

void TranscriptStreamOutput::add_or_update_line(TranscriberLine line) {
  Lock lock(mutex_);
  add_or_update_line_locked(std::move(line));
}

// The _locked methods expect mutex_ to be held already; std::mutex is not recursive, so they must
// not call the public versions.
void TranscriptStreamOutput::add_or_update_line_locked(TranscriberLine line) {
  const auto stored = lines_.find(line.id);
  if (stored == lines_.end()) {
    line.is_new = true;
    line.has_text_changed = line.text.has_value();
  } else {
    line.is_new = false;
    // Compared before the store below overwrites the old text. A growing line that goes from
    // "good" to "good day" counts as changed; the same text again does not.
    line.has_text_changed = line.text != stored->second.text;
  }
  const uint64_t id = line.id;
  lines_[id] = std::move(line);
}

void TranscriptStreamOutput::clear_update_flags() {
  Lock lock(mutex_);
  clear_update_flags_locked();
}

void TranscriptStreamOutput::clear_update_flags_locked() {
  for (const uint64_t id : line_ids_) {
    const auto stored = lines_.find(id);
    if (stored == lines_.end()) continue;
    stored->second.is_updated = stored->second.is_new = stored->second.has_text_changed = false;
  }
  for (transcript_line_t& record : records_) record.is_updated = record.is_new = record.has_text_changed = 0;
}

void TranscriptStreamOutput::mark_all_lines_as_complete() {
  Lock lock(mutex_);
  mark_all_lines_as_complete_locked();
  update_transcript_from_lines_locked();
}

void TranscriptStreamOutput::mark_all_lines_as_complete_locked() {
  for (const uint64_t id : line_ids_) {
    const auto stored = lines_.find(id);
    // Lines already complete are passed over, so a repeated request on a stopped stream does not
    // report them as updated again.
    if (stored == lines_.end() || stored->second.is_complete) continue;
    stored->second.is_complete = true;
    stored->second.is_updated = true;
  }
}

void TranscriptStreamOutput::update_transcript_from_lines() {
  Lock lock(mutex_);
  update_transcript_from_lines_locked();
}

void TranscriptStreamOutput::update_transcript_from_lines_locked() {
  records_.clear();
  for (const uint64_t id : line_ids_) {
    const auto stored = lines_.find(id);
    if (stored != lines_.end()) records_.push_back(record_of(stored->second));
  }
  // Set only after the loop, since push_back may move the array while it grows.
  transcript_.lines = records_.empty() ? nullptr : records_.data();
  transcript_.line_count = records_.size();
}

void TranscriptStreamOutput::clear() {
  Lock lock(mutex_);
  // Makes the run number held by a request still in progress stale, so its later calls change
  // nothing.
  ++run_;
  lines_.clear();
  line_ids_.clear();
  records_.clear();
  transcript_ = {nullptr, 0};
}

uint64_t TranscriptStreamOutput::line_id_for_segment(size_t index, std::atomic<uint64_t>& counter) {
  Lock lock(mutex_);
  return line_id_for_segment_locked(index, counter);
}

// Ids are also handed out for skipped positions, keeping the list aligned with segment indexes.
// With 2 ids known, index 4 and the counter at 10, and no other stream drawing ids meanwhile, it
// appends 10, 11 and 12 and returns 12.
uint64_t TranscriptStreamOutput::line_id_for_segment_locked(size_t index, std::atomic<uint64_t>& counter) {
  while (line_ids_.size() <= index) line_ids_.push_back(counter.fetch_add(1));
  return line_ids_[index];
}

uint64_t TranscriptStreamOutput::current_run() const {
  Lock lock(mutex_);
  return run_;
}

bool TranscriptStreamOutput::begin_request(uint64_t run) {
  Lock lock(mutex_);
  if (run != run_) return false;
  clear_update_flags_locked();
  return true;
}

std::optional<uint64_t> TranscriptStreamOutput::line_id_for_segment(size_t index, std::atomic<uint64_t>& counter,
                                                                    uint64_t run) {
  Lock lock(mutex_);
  if (run != run_) return std::nullopt;
  return line_id_for_segment_locked(index, counter);
}

bool TranscriptStreamOutput::add_or_update_line(TranscriberLine line, uint64_t run) {
  Lock lock(mutex_);
  if (run != run_) return false;
  add_or_update_line_locked(std::move(line));
  return true;
}

transcript_t* TranscriptStreamOutput::finish_request(uint64_t run, bool segmenter_active) {
  Lock lock(mutex_);
  if (run != run_) return &transcript_;
  // Completion comes before the rebuild because the records copy the flags.
  if (!segmenter_active) mark_all_lines_as_complete_locked();
  update_transcript_from_lines_locked();
  return &transcript_;
}

}  // namespace quillvane
