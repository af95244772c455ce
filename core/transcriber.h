// The engine object behind a transcriber handle: the speech model of its architecture,
// the optional speaker identification, any number of streams and one batch stream.
//
// Lock order (never the other way round): batch_mutex -> stream_mutex -> a stream's
// output mutex -> model_mutex | streaming_mutex | speaker_mutex; streams_mutex ->
// stream_mutex; the process-wide voice-activity model lock is always taken last.
#ifndef QUILLVANE_TRANSCRIBER_H
#define QUILLVANE_TRANSCRIBER_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/quillvane-c-api.h"
#include "core/transcriber-options.h"
#include "core/transcriber-stream.h"
#include "core/voice-activity-segment.h"

namespace quillvane {

class Transcriber {
 public:
  // Loads the models named by the options; raises std::runtime_error on failure.
  explicit Transcriber(const TranscriberOptions& options);
  ~Transcriber();

  int32_t create_stream();
  void free_stream(int32_t id);
  void start_stream(int32_t id);
  void stop_stream(int32_t id);
  void add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate);
  // Segments and transcribes the waiting audio once transcription_interval seconds have
  // accumulated (or with QUILLVANE_FLAG_FORCE_UPDATE); *out gets all lines of the stream.
  void transcribe_stream(int32_t id, uint32_t flags, transcript_t** out);
  // Segments and transcribes a whole buffer; every line complete, with new ids.
  void transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate, uint32_t flags,
                                    transcript_t** out);

  // Called before each segment is transcribed; a throwing hook stands for a failed
  // transcription. For tests only.
  void set_segment_hook_for_testing(std::function<void(const VoiceActivitySegment&)> hook);

 private:
  void load_from_files(const char* path, uint32_t model_arch);
  std::unique_ptr<TranscriberStream> make_stream(int32_t id) const;
  TranscriberStream& find_stream(int32_t id);  // caller holds streams_mutex
  [[noreturn]] void throw_stream_not_found(int32_t id) const;

  // Transcript assembly: transcribes the segments that changed into the stream's lines.
  // `segmenter_active` is the segmenter's state read with the segments, under stream_mutex.
  void update_transcript_from_segments(const std::vector<VoiceActivitySegment>& segments, bool segmenter_active,
                                       TranscriberStream& stream, transcript_t** out);
  std::optional<std::string> transcribe_segment(const VoiceActivitySegment& segment, uint64_t line_id);
  void identify_speaker(const VoiceActivitySegment& segment, TranscriberLine& line);

  TranscriberOptions options;
  std::string model_path;  // owned copy; options.model_path is not kept beyond construction
  std::mutex model_mutex;
  std::mutex streaming_mutex;
  std::mutex speaker_mutex;
  uint32_t next_speaker_index = 0;
  std::map<uint64_t, uint32_t> speaker_indexes;

  std::map<int32_t, std::unique_ptr<TranscriberStream>> streams;
  int32_t next_stream_id = 1;
  mutable std::mutex streams_mutex;
  std::atomic<uint64_t> line_id_counter{0};
  std::unique_ptr<TranscriberStream> batch_stream;
  std::mutex batch_mutex;

  std::function<void(const VoiceActivitySegment&)> segment_hook_for_testing;
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_H
