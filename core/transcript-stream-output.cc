#include "core/transcript-stream-output.h"

namespace quillvane {
namespace {

using Lock = std::lock_guard<std::recursive_mutex>;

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
  const auto stored = lines.find(line.id);
  if (stored == lines.end()) {
    line.is_new = true;
    line.has_text_changed = line.text.has_value();
  } else {
    line.is_new = false;
    line.has_text_changed = line.text != stored->second.text;
  }
  const uint64_t id = line.id;
  lines[id] = std::move(line);
}

void TranscriptStreamOutput::clear_update_flags() {
  Lock lock(mutex_);
  for (const uint64_t id : line_ids) {
    const auto stored = lines.find(id);
    if (stored == lines.end()) continue;
    stored->second.is_updated = stored->second.is_new = stored->second.has_text_changed = false;
  }
  for (transcript_line_t& record : records) record.is_updated = record.is_new = record.has_text_changed = 0;
}

void TranscriptStreamOutput::mark_all_lines_as_complete() {
  Lock lock(mutex_);
  for (const uint64_t id : line_ids) {
    const auto stored = lines.find(id);
    if (stored == lines.end() || stored->second.is_complete) continue;
    stored->second.is_complete = true;
    stored->second.is_updated = true;
  }
  update_transcript_from_lines();
}

void TranscriptStreamOutput::update_transcript_from_lines() {
  Lock lock(mutex_);
  records.clear();
  for (const uint64_t id : line_ids) {
    const auto stored = lines.find(id);
    if (stored != lines.end()) records.push_back(record_of(stored->second));
  }
  transcript_.lines = records.empty() ? nullptr : records.data();
  transcript_.line_count = records.size();
}

void TranscriptStreamOutput::clear() {
  Lock lock(mutex_);
  lines.clear();
  line_ids.clear();
  records.clear();
  transcript_ = {nullptr, 0};
}

uint64_t TranscriptStreamOutput::line_id_for_segment(size_t index, std::atomic<uint64_t>& counter) {
  Lock lock(mutex_);
  while (line_ids.size() <= index) line_ids.push_back(counter.fetch_add(1));
  return line_ids[index];
}

}  // namespace quillvane
