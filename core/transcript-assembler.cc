/*
 * Runs one transcript request from start to end: assemble() opens the request on the stream
 * output, gets a line id per segment, has transcribe_line() run the models, stores the line and
 * closes the request. The batch's run number goes with each of these output calls, so a restart
 * between two of them is noticed there. No lock is taken here around the models or line_states,
 * which carries model state from one request to the next, so the caller must serialise requests
 * that share it.
 */
#include "core/transcript-assembler.h"

#include <chrono>
#include <exception>
#include <utility>

namespace quillvane {
namespace {

uint32_t elapsed_ms(std::chrono::steady_clock::time_point since) {
  const auto elapsed = std::chrono::steady_clock::now() - since;
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

}  // namespace

// Options, models and counter are borrowed, not copied, and must outlive the assembler.
// Transcriber declares them before its assembler_ member, so they are destroyed after it.
TranscriptAssembler::TranscriptAssembler(const TranscriberOptions& options, SegmentTranscriber* segment_transcriber,
                                         SpeakerIdentifier* speaker_identifier, std::atomic<uint64_t>& line_id_counter)
    : options_(options),
      segment_transcriber_(segment_transcriber),
      speaker_identifier_(speaker_identifier),
      line_id_counter_(line_id_counter) {}

void TranscriptAssembler::set_segment_hook_for_testing(std::function<void(const VoiceActivitySegment&)> hook) {
  segment_hook_for_testing_ = std::move(hook);
}

transcript_t* TranscriptAssembler::assemble(SegmentBatch batch, TranscriptStreamOutput& output,
                                            LineStates& line_states) {
  if (!output.begin_request(batch.run)) return output.finish_request(batch.run, batch.segmenter_active);
  std::exception_ptr first_failure;
  for (IndexedSegment& update : batch.updates) {
    // The id is fixed before the model runs because it keys the line state and the speaker
    // assignment. A segment that fails keeps its id for a later attempt.
    const std::optional<uint64_t> line_id = output.line_id_for_segment(update.index, line_id_counter_, batch.run);
    if (!line_id) break;  // restarted meanwhile
    try {
      // If the run ends during transcription, the finished line is dropped by the output and the
      // next id lookup leaves the loop.
      output.add_or_update_line(transcribe_line(update.segment, *line_id, line_states), batch.run);
    } catch (...) {
      if (!first_failure) first_failure = std::current_exception();
    }
  }
  // Must come before the rethrow, so that lines stored despite another segment's failure still
  // reach the records.
  transcript_t* transcript = output.finish_request(batch.run, batch.segmenter_active);
  if (first_failure) std::rethrow_exception(first_failure);
  return transcript;
}

TranscriberLine TranscriptAssembler::transcribe_line(VoiceActivitySegment& segment, uint64_t line_id,
                                                     LineStates& line_states) {
  TranscriberLine line;
  line.start_time = segment.start_time;
  line.duration = segment.end_time - segment.start_time;
  line.is_complete = segment.is_complete;
  line.is_updated = true;
  line.id = line_id;

  const auto started = std::chrono::steady_clock::now();
  if (segment_hook_for_testing_) segment_hook_for_testing_(segment);
  if (segment_transcriber_ != nullptr) {
    // The state is found again by line id while a segment grows, so successive calls for one line
    // share it.
    auto state = line_states.find(line_id);
    if (state == line_states.end()) {
      state = line_states.emplace(line_id, segment_transcriber_->new_line_state()).first;
    }
    line.text = segment_transcriber_->transcribe(segment.audio.data(), segment.audio.size(), segment.is_complete,
                                                 state->second.get());
  }
  // Taken before speaker identification, so the latency covers only the hook, state creation and
  // transcription.
  line.last_transcription_latency_ms = elapsed_ms(started);
  // A growing line is identified once it fills the embedding model's input unpadded.
  if (speaker_identifier_ != nullptr &&
      (segment.is_complete || segment.audio.size() >= SpeakerEmbeddingModel::kMinimumSamples)) {
    const SpeakerAssignment speaker =
        speaker_identifier_->identify(segment.audio.data(), segment.audio.size(), segment.is_complete, line_id);
    line.has_speaker_id = true;
    line.speaker_id = speaker.speaker_id;
    line.speaker_index = speaker.speaker_index;
  }
  if (segment.is_complete) line_states.erase(line_id);
  // The segment is this request's own copy, so the audio moves into the line.
  if (options_.return_audio_data) line.audio_data = std::move(segment.audio);
  return line;
}

}  // namespace quillvane
