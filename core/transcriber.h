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

#include "core/online-clusterer.h"
#include "core/quillvane-c-api.h"
#include "core/quillvane-model.h"
#include "core/quillvane-streaming-model.h"
#include "core/quillvane-streaming-state.h"
#include "core/speaker-embedding-model.h"
#include "core/streaming-line.h"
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

  // Segment transcription (segment-transcription.cc). Both return the text repaired into
  // well-formed UTF-8 and raise std::runtime_error when a model call fails.
  //
  // Whole segment with the non-streaming model, under model_mutex.
  std::string transcribe_whole_segment(const float* audio, size_t count);
  // Incremental transcription with the streaming model, under streaming_mutex: every line
  // has its own state, so a request feeds only the line's audio not fed before (in whole
  // 80 ms chunks; a shorter remainder waits), then decodes greedily from scratch with a
  // budget of max_tokens_per_second per second of audio, at most 256. Empty text without a
  // model.
  std::string transcribe_segment_with_streaming_model(const float* audio, size_t count, uint64_t line_id,
                                                      bool is_final);

 private:
  void load_from_files(const char* path, uint32_t model_arch);
  void load_from_memory(const uint8_t* encoder_data, size_t encoder_size, const uint8_t* decoder_data,
                        size_t decoder_size, const uint8_t* tokenizer_data, size_t tokenizer_size, uint32_t model_arch);
  StreamingLine& streaming_line(uint64_t line_id);  // caller holds streaming_mutex
  std::vector<int64_t> decode_streaming_tokens(QuillvaneStreamingState& state, size_t count);
  std::unique_ptr<TranscriberStream> make_stream(int32_t id) const;
  TranscriberStream& find_stream(int32_t id);  // caller holds streams_mutex
  [[noreturn]] void throw_stream_not_found(int32_t id) const;

  // Transcript assembly: transcribes the segments that changed into the stream's lines.
  // `segmenter_active` is the segmenter's state read with the segments, under stream_mutex.
  void update_transcript_from_segments(std::vector<VoiceActivitySegment> segments, bool segmenter_active,
                                       TranscriberStream& stream, transcript_t** out);
  std::optional<std::string> transcribe_segment(const VoiceActivitySegment& segment, uint64_t line_id);
  void identify_speaker(const VoiceActivitySegment& segment, TranscriberLine& line);

  TranscriberOptions options;
  std::string model_path;                 // owned copy; options.model_path is not kept beyond construction
  std::unique_ptr<QuillvaneModel> model;  // architectures 0 and 1
  std::mutex model_mutex;
  std::unique_ptr<QuillvaneStreamingModel> streaming_model;  // architectures 2 to 5
  // The decoding state of each line being transcribed, by line id; a line's state is
  // dropped after its final request (and the oldest when too many lines are open).
  std::map<uint64_t, std::unique_ptr<StreamingLine>> streaming_lines;
  std::mutex streaming_mutex;                                      // guards streaming_model and streaming_lines
  std::unique_ptr<SpeakerEmbeddingModel> speaker_embedding_model;  // when identify_speakers is on
  std::mutex speaker_mutex;                           // guards the speaker model, the clusterer and the speaker indexes
  std::unique_ptr<OnlineClusterer> online_clusterer;  // when identify_speakers is on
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
