// One audio stream of a transcriber: the audio waiting to be segmented, the segmenter, the
// stream's transcript lines, the model states of its open lines and the optional dump of
// the raw input.
//
// Three locks, each for one job, taken in this order when more than one is needed:
//   request_mutex_   serialises transcript requests of this stream and guards the line
//                    states; held while the request transcribes;
//   segmenter_mutex_ guards the segmenter; held for segmentation (voice-activity model runs);
//   input_mutex_     guards the waiting audio; held only to append or take it (and to
//                    keep the same samples for the dump, in the same order).
// The dump's file is written under no lock of the stream.
// Adding audio takes only input_mutex_, so it never waits for this stream's segmentation
// or transcription, let alone another stream's. start() and stop() take segmenter_mutex_
// and never wait for a transcription in progress: the output's run number makes such a
// request's results from before the start vanish.
#ifndef QUILLVANE_TRANSCRIBER_STREAM_H
#define QUILLVANE_TRANSCRIBER_STREAM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/raw-input-dump.h"
#include "core/segment-transcriber.h"
#include "core/stream-resampler.h"
#include "core/transcript-assembler.h"
#include "core/transcript-stream-output.h"
#include "core/voice-activity-detector.h"

namespace quillvane {

class TranscriberStream {
 public:
  // The dump directory may be empty (no dump); creating it may raise.
  TranscriberStream(int32_t id, std::unique_ptr<VoiceActivityDetector> segmenter, const std::string& dump_directory);

  // Starts a new run: no lines, times from 0, no audio or segmenter memory from before.
  void start();
  // Segments the audio still waiting (whole hops, then the rest of an open segment),
  // closes an open segment and writes the dump. The closed segment is transcribed by the
  // next request.
  void stop();
  // Converts samples at sample_rate to 16 kHz and queues them; non-finite samples count as
  // silence. The conversion carries its position from call to call, so N samples at rate R
  // always add up to N * 16000 / R samples. Raises when the stream is not started.
  void add_audio(const float* samples, uint64_t count, int32_t sample_rate);

  // Segments all waiting audio and returns all lines of the current run. Segments that
  // closed since the last request (by the segmenter or by stop) are transcribed at once,
  // so a caller that asks often gets each finished line right after its speech ends; the
  // open segment is transcribed again only once `interval` seconds of audio have been
  // segmented since it last was (or at once when `forced`), so frequent requests cost
  // no more model runs than requests every `interval`.
  transcript_t* request_transcript(bool forced, float interval, TranscriptAssembler& assembler);

  int32_t id() const { return id_; }
  // 16 kHz samples added and not yet segmented.
  size_t waiting_sample_count();
  // "input_batch.wav" for the batch stream (id -1), else "input_<id>.wav".
  static std::string dump_file_name(int32_t id);

 private:
  SegmentBatch take_segments(bool forced, float interval);

  const int32_t id_;
  RawInputDump dump_;
  TranscriptStreamOutput output_;

  std::mutex request_mutex_;
  LineStates line_states_;
  uint64_t line_states_run_ = 0;  // the run whose lines line_states_ holds

  std::mutex segmenter_mutex_;
  const std::unique_ptr<VoiceActivityDetector> segmenter_;
  size_t samples_since_open_update_ = 0;  // segmented since the open segment was last taken

  std::mutex input_mutex_;
  bool accepting_audio_ = false;
  std::optional<StreamResampler> resampler_;  // from the rate of the latest input to 16 kHz
  std::vector<float> waiting_audio_;          // 16 kHz audio not yet segmented
};

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_STREAM_H
