// Turns a stream's updated speech segments into transcript lines: one line per segment,
// re-transcribed while the segment changes, with a speaker for finished lines and for
// growing lines of at least 5 s.
#ifndef QUILLVANE_TRANSCRIPT_ASSEMBLER_H
#define QUILLVANE_TRANSCRIPT_ASSEMBLER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "core/segment-transcriber.h"
#include "core/speaker-identifier.h"
#include "core/transcriber-options.h"
#include "core/transcript-stream-output.h"
#include "core/voice-activity-segment.h"

namespace quillvane {

// What one transcript request hands to the assembler.
struct SegmentBatch {
  uint64_t run = 0;                     // the stream output's run the segments belong to
  bool segmenter_active = false;        // read with the segments
  std::vector<IndexedSegment> updates;  // the segments that changed, oldest first
};

class TranscriptAssembler {
 public:
  // Either model may be null: no text (no speech model) or no speaker (identification off).
  // The counter hands out line ids for every stream of the transcriber.
  TranscriptAssembler(const TranscriberOptions& options, SegmentTranscriber* segment_transcriber,
                      SpeakerIdentifier* speaker_identifier, std::atomic<uint64_t>& line_id_counter);

  // Transcribes every update into its line of `output` and returns the stream's transcript.
  // `line_states` are the stream's model states of open lines; a finished line's state is
  // dropped. A segment whose transcription fails keeps its old line, the later segments are
  // still transcribed, and the first failure is raised at the end. A run that ended
  // meanwhile (the stream was restarted) takes nothing from this batch.
  transcript_t* assemble(SegmentBatch batch, TranscriptStreamOutput& output, LineStates& line_states);

  // Called before each segment is transcribed; a throwing hook stands for a failed
  // transcription. For tests only; set it before the transcriber is used.
  void set_segment_hook_for_testing(std::function<void(const VoiceActivitySegment&)> hook);

 private:
  TranscriberLine transcribe_line(VoiceActivitySegment& segment, uint64_t line_id, LineStates& line_states);

  const TranscriberOptions& options_;
  SegmentTranscriber* const segment_transcriber_;
  SpeakerIdentifier* const speaker_identifier_;
  std::atomic<uint64_t>& line_id_counter_;
  std::function<void(const VoiceActivitySegment&)> segment_hook_for_testing_;
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIPT_ASSEMBLER_H
