// The engine object behind a transcriber handle: its options, the speech model behind the
// segment transcriber interface, the optional speaker identification, the stream registry,
// the transcript assembler that every stream's requests go through, and one batch stream
// for transcription without streaming.
//
// Calls on different streams share no lock except inside the models (each model
// serialises its own runs); see TranscriberStream for the locks of one stream.
// transcribe_without_streaming calls are serialised by batch_mutex_.
#ifndef QUILLVANE_TRANSCRIBER_H
#define QUILLVANE_TRANSCRIBER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "core/quillvane-c-api.h"
#include "core/segment-transcriber.h"
#include "core/speaker-identifier.h"
#include "core/stream-registry.h"
#include "core/transcriber-options.h"
#include "core/transcriber-stream.h"
#include "core/transcript-assembler.h"
#include "core/voice-activity-segment.h"

namespace quillvane {

class Transcriber {
 public:
  // Checks the options and loads the models they name; raises std::runtime_error on failure.
  explicit Transcriber(const TranscriberOptions& options);
  ~Transcriber();
  Transcriber(const Transcriber&) = delete;
  Transcriber& operator=(const Transcriber&) = delete;

  int32_t create_stream();
  void free_stream(int32_t id);
  void start_stream(int32_t id);
  void stop_stream(int32_t id);
  // Raises InvalidArgumentError for a sample rate outside 1,000 to 768,000 Hz.
  void add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate);
  // Segments and transcribes the waiting audio once transcription_interval seconds have
  // accumulated (or with QUILLVANE_FLAG_FORCE_UPDATE); *out gets all lines of the stream.
  void transcribe_stream(int32_t id, uint32_t flags, transcript_t** out);
  // Segments and transcribes a whole buffer; every line complete, with new ids. Raises
  // InvalidArgumentError for a sample rate outside 1,000 to 768,000 Hz.
  void transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate, transcript_t** out);

  // The loaded speech model (null without one) and speaker identification (null when off).
  SegmentTranscriber* segment_transcriber() const { return segment_transcriber_.get(); }
  SpeakerIdentifier* speaker_identifier() const { return speaker_identifier_.get(); }

  // Called before each segment is transcribed; a throwing hook stands for a failed
  // transcription. For tests only; set it before the transcriber is used.
  void set_segment_hook_for_testing(std::function<void(const VoiceActivitySegment&)> hook);

 private:
  std::unique_ptr<TranscriberStream> make_stream(int32_t id) const;

  const TranscriberOptions options_;
  const std::unique_ptr<SegmentTranscriber> segment_transcriber_;
  const std::unique_ptr<SpeakerIdentifier> speaker_identifier_;
  std::atomic<uint64_t> line_id_counter_;
  TranscriptAssembler assembler_;
  StreamRegistry streams_;
  std::mutex batch_mutex_;
  std::unique_ptr<TranscriberStream> batch_stream_;  // created on first use, id -1
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_H
