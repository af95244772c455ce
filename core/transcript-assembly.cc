// Transcript assembly: one line per speech segment, re-transcribed while it changes.
#include <chrono>
#include <stdexcept>
#include <string>

#include "core/quillvane-utils/debug-utils.h"
#include "core/transcriber.h"

namespace quillvane {
namespace {

uint32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void Transcriber::update_transcript_from_segments(std::vector<VoiceActivitySegment> segments,
                                                  bool segmenter_active, TranscriberStream& stream,
                                                  transcript_t** out) {
  TranscriptStreamOutput& output = *stream.output;
  output.clear_update_flags();
  for (size_t i = 0; i < segments.size(); ++i) {
    VoiceActivitySegment& segment = segments[i];
    if (!segment.just_updated) continue;
    std::lock_guard<std::recursive_mutex> lock(output.mutex());
    TranscriberLine line;
    line.start_time = segment.start_time;
    line.duration = segment.end_time - segment.start_time;
    line.is_complete = segment.is_complete;
    line.is_updated = true;
    line.id = output.line_id_for_segment(i, line_id_counter);

    const auto started = std::chrono::steady_clock::now();
    line.text = transcribe_segment(segment, line.id);
    line.last_transcription_latency_ms = elapsed_ms(started);
    // An open segment is identified once it fills the embedding model's input unpadded.
    if (options.identify_speakers &&
        (segment.is_complete || segment.audio.size() >= SpeakerEmbeddingModel::kMinimumSamples)) {
      identify_speaker(segment, line);
    }
    // The segments are this request's own copy, so the audio moves into the line.
    if (options.return_audio_data) line.audio_data = std::move(segment.audio);
    output.add_or_update_line(std::move(line));
  }
  std::lock_guard<std::recursive_mutex> lock(output.mutex());
  if (!segmenter_active) output.mark_all_lines_as_complete();
  output.update_transcript_from_lines();
  *out = output.transcript();
}

// Embeds the segment and assigns it to a speaker; speaker indexes are handed out in order of
// first appearance anywhere in the transcriber, so all streams share them.
void Transcriber::identify_speaker(const VoiceActivitySegment& segment, TranscriberLine& line) {
  const size_t count = segment.audio.size();
  std::lock_guard<std::mutex> lock(speaker_mutex);
  std::vector<float> embedding;
  const int result = speaker_embedding_model->calculate_embedding(segment.audio.data(), count, &embedding);
  if (result != 0) {
    QV_LOG("Failed to calculate embedding: %d", result);
    throw std::runtime_error("Failed to calculate embedding: " + std::to_string(result));
  }
  line.speaker_id = online_clusterer->embed_and_cluster(embedding, static_cast<float>(count) / 16000.0f);
  line.has_speaker_id = true;
  const auto [entry, inserted] = speaker_indexes.try_emplace(line.speaker_id, next_speaker_index);
  if (inserted) ++next_speaker_index;
  line.speaker_index = entry->second;
}

}  // namespace quillvane
