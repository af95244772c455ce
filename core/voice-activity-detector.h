// Cuts a stream's audio into speech segments. Each hop of 16 kHz audio goes to the shared
// voice-activity model with this detector's own recurrent state (the hops that one call
// completes go in one model run); the probabilities are smoothed by a moving average over
// the last window_size hops. A segment opens when the average rises above the threshold
// (reaching back up to look_behind_sample_count samples, but never into a previous
// segment, so the first syllable is kept and no audio is held twice), grows while it stays
// above, and closes when it falls to the threshold or below. Past two thirds of
// max_segment_samples the average is damped so that long segments close in time, and a
// segment that reaches max_segment_samples is cut whatever the threshold.
//
// Segments are marked just_updated when they open, grow or close, and the marks stay until
// take_updated_segments() hands the segments out. A complete segment's audio is moved out
// when it is taken: the detector then keeps only its times, so the speech is held once.
// The detector has no lock: its owner serialises calls on it.
#ifndef QUILLVANE_VOICE_ACTIVITY_DETECTOR_H
#define QUILLVANE_VOICE_ACTIVITY_DETECTOR_H

#include <cstddef>
#include <vector>

#include "core/silero-vad.h"
#include "core/voice-activity-segment.h"

namespace quillvane {

class VoiceActivityDetector {
 public:
  // hop_size must be 1..512 and not above look_behind_sample_count, window_size at least
  // 1 (std::invalid_argument otherwise). A threshold of 0 or less treats all audio as
  // speech without running the model. max_segment_samples 0 sets no limit. `model` (the
  // shared one unless given; it must outlive the detector) is created on first use. A
  // failed model run is raised from the call that fed the audio, never taken as silence.
  VoiceActivityDetector(float threshold, int window_size, int hop_size, size_t look_behind_sample_count,
                        size_t max_segment_samples, const SileroVAD& model = SileroVAD::shared());
  virtual ~VoiceActivityDetector() = default;
  VoiceActivityDetector(const VoiceActivityDetector&) = delete;
  VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

  // Becomes active and starts afresh: no segments, times from 0, and no memory of earlier
  // audio (look-behind, probability history and the model's recurrent state are cleared).
  void start();

  // Becomes inactive. Samples waiting for a whole hop join an open segment, which is then
  // closed as complete and just updated.
  void stop();

  // Consumes audio at any rate (converted to 16 kHz first) in whole hops; a remainder
  // shorter than a hop waits for the next call or for stop(). Does nothing while inactive.
  void process_audio(const float* samples, size_t count, float sample_rate);

  // One hop of n 16 kHz samples.
  void process_audio_chunk(const float* chunk, size_t n);

  // The segments marked just_updated since the last call, oldest first, with their
  // positions; clears their marks. Complete segments give up their audio to the result;
  // the open one is copied, as it keeps growing here. Without `include_open` an open
  // segment is left out and keeps its mark, so a later call still hands it out.
  std::vector<IndexedSegment> take_updated_segments(bool include_open = true);

  // All segments of the run; those already taken complete have no audio left.
  const std::vector<VoiceActivitySegment>& segments() const { return segments_; }
  bool is_active() const { return is_active_; }
  bool in_voice() const { return in_voice_; }
  size_t samples_processed() const { return samples_processed_; }
  size_t pending_sample_count() const { return pending_input_.size(); }

 protected:
  // Speech probabilities of `count` consecutive hops of n samples each (hops[i] is hop i)
  // from the shared model and this detector's state.
  virtual void speech_probabilities(const float* const* hops, size_t count, size_t n, float* probabilities);

 private:
  void process_hops(const float* samples, size_t count);
  void process_hop_batch(const float* const* hops, size_t count, size_t n);
  void decide(const float* chunk, size_t n, float probability);
  void remember_look_behind(const float* chunk, size_t n);
  float smoothed_probability(float probability);
  float damped(float probability) const;
  void on_voice_start();
  void update_open_segment(const float* chunk, size_t n);
  void close_open_segment();

  const float threshold_;
  const int window_size_;
  const int hop_size_;
  const size_t max_segment_samples_;
  const SileroVAD& model_;
  SileroVadState model_state_;

  bool is_active_ = false;
  std::vector<float> speech_probability_window_;
  int ring_position_ = 0;
  std::vector<VoiceActivitySegment> segments_;
  size_t samples_processed_ = 0;
  size_t last_segment_end_ = 0;  // samples_processed_ when the last segment closed
  // While in voice, the open segment's audio is segments_.back().audio itself, grown in place.
  std::vector<float> look_behind_buffer_;  // ring: the latest samples, oldest at look_behind_position_
  size_t look_behind_position_ = 0;
  std::vector<float> pending_input_;
  bool in_voice_ = false;
  // Reused by each call: where its hops start and their probabilities.
  std::vector<const float*> hop_starts_;
  std::vector<float> hop_probabilities_;
};

}  // namespace quillvane

#endif  // QUILLVANE_VOICE_ACTIVITY_DETECTOR_H
