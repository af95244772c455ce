// Transcript assembly: one line per speech segment, re-transcribed while it changes.
#include <chrono>

#include "core/transcriber.h"

namespace quillvane {
namespace {

constexpr size_t kSpeakerMinimumOpenSamples = 80000;  // 5 s

uint32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

void Transcriber::update_transcript_from_segments(const std::vector<VoiceActivitySegment>& segments,
                                                  bool segmenter_active, TranscriberStream& stream,
                                                  transcript_t** out) {
  TranscriptStreamOutput& output = *stream.output;
  output.clear_update_flags();
  for (size_t i = 0; i < segments.size(); ++i) {
    const VoiceActivitySegment& segment = segments[i];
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
    if (options.return_audio_data) line.audio_data = segment.audio;
    if (options.identify_speakers &&
        (segment.is_complete || segment.audio.size() >= kSpeakerMinimumOpenSamples)) {
      identify_speaker(segment, line);
    }
    output.add_or_update_line(std::move(line));
  }
  std::lock_guard<std::recursive_mutex> lock(output.mutex());
  if (!segmenter_active) output.mark_all_lines_as_complete();
  output.update_transcript_from_lines();
  *out = output.transcript();
}

std::optional<std::string> Transcriber::transcribe_segment(const VoiceActivitySegment& segment, uint64_t line_id) {
  if (segment_hook_for_testing) segment_hook_for_testing(segment);
  (void)line_id;
  return std::nullopt;
}

void Transcriber::identify_speaker(const VoiceActivitySegment& /*segment*/, TranscriberLine& /*line*/) {}

}  // namespace quillvane
