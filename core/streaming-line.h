// The streaming model's progress on one line (one speech segment being transcribed): the
// decoding state and how many of the segment's samples the frontend has taken. The caller
// keeps one per line, so lines of different streams that grow at the same time each feed
// only their new audio, whichever stream was transcribed in between.
#ifndef QUILLVANE_STREAMING_LINE_H
#define QUILLVANE_STREAMING_LINE_H

#include <cstddef>

#include "core/quillvane-streaming-model.h"
#include "core/quillvane-streaming-state.h"

namespace quillvane {

class StreamingLine {
 public:
  static constexpr size_t kChunkSamples = 1280;  // 80 ms at 16 kHz: the frontend's chunk
  // Silence fed after a final line's audio, rounded up to whole chunks together with the
  // remainder shorter than a chunk. The recogniser learnt from utterances followed by
  // silence: a last word that ends right at the cut (a file or a recording that stops
  // mid-sentence) is otherwise misread or lost.
  static constexpr size_t kFinalSilenceSamples = 3200;  // 200 ms

  explicit StreamingLine(const QuillvaneStreamingConfig& config) { state.reset(config); }

  // Feeds the whole chunks of audio[samples_fed, count) and encodes; a final line is also
  // encoded when no chunk is new, so that its look-ahead frames are emitted. A chunk counts
  // as fed once the frontend took it, so a request that fails part-way is retried from the
  // first chunk not taken and no chunk reaches the encoder twice. A remainder shorter than a
  // chunk waits for more audio; on a final line it is fed with the silence that closes the
  // line, so samples_fed then runs past count. Raises std::runtime_error "Failed to process
  // audio chunk: <reason>" or "Failed to encode: <reason>".
  void feed(QuillvaneStreamingModel& model, const float* audio, size_t count, bool is_final);

  QuillvaneStreamingState state;
  size_t samples_fed = 0;
};

}  // namespace quillvane

#endif  // QUILLVANE_STREAMING_LINE_H
