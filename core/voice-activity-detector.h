// Cuts a stream's audio into speech segments. Each hop of 16 kHz audio goes to the shared
// voice-activity model; the probabilities are smoothed by a moving average over the last
// window_size hops. A segment opens when the average rises above the threshold (reaching
// back up to look_behind_sample_count samples so the first syllable is kept), grows while
// it stays above, and closes when it falls to the threshold or below. Past two thirds of
// max_segment_samples the average is damped so that long segments close in time.
//
// All segments since the last start() are kept with their audio; process_audio() marks
// the ones it opened, grew or closed as just_updated. The detector has no lock: its owner
// serialises calls on it. Model calls take SileroVAD::shared_mutex() (always last).
#ifndef QUILLVANE_VOICE_ACTIVITY_DETECTOR_H
#define QUILLVANE_VOICE_ACTIVITY_DETECTOR_H

#include <cstddef>
#include <vector>

#include "core/voice-activity-segment.h"

namespace quillvane {

class SileroVAD;

class VoiceActivityDetector {
 public:
  // hop_size must be 1..512 and not above look_behind_sample_count, window_size at least
  // 1 (std::invalid_argument otherwise). A threshold of 0 or less treats all audio as
  // speech without running the model. Creates the shared model on first use.
  VoiceActivityDetector(float threshold, int window_size, int hop_size, size_t look_behind_sample_count,
                        size_t max_segment_samples);
  virtual ~VoiceActivityDetector() = default;
  VoiceActivityDetector(const VoiceActivityDetector&) = delete;
  VoiceActivityDetector& operator=(const VoiceActivityDetector&) = delete;

  // Becomes active and forgets the segments; times restart at 0. The look-behind audio and
  // the probability history are kept from before.
  void start();

  // Becomes inactive; an open segment is closed as complete and just updated.
  void stop();

  // Consumes audio at any rate (converted to 16 kHz first) in whole hops; a remainder
  // shorter than a hop waits for the next call. Does nothing while inactive.
  void process_audio(const float* samples, size_t count, float sample_rate);

  // One hop of n 16 kHz samples.
  void process_audio_chunk(const float* chunk, size_t n);

  const std::vector<VoiceActivitySegment>& segments() const { return segments_; }
  // A copy of the segments in which only those just updated carry their audio: the others
  // are not transcribed again, and copying all audio at every request would grow with the
  // length of the session. Positions stay those of segments().
  std::vector<VoiceActivitySegment> updated_segments() const;
  bool is_active() const { return is_active_; }
  bool in_voice() const { return in_voice_; }
  size_t samples_processed() const { return samples_processed_; }
  size_t pending_sample_count() const { return pending_input_.size(); }
  const SileroVAD* model() const { return model_; }

 protected:
  // Speech probability of one hop from the shared model (0 when inference fails).
  virtual float speech_probability(const float* chunk, size_t n);

 private:
  void process_hops(const float* samples, size_t count);
  void remember_look_behind(const float* chunk, size_t n);
  float smoothed_probability(float probability);
  float damped(float probability) const;
  void on_voice_start();
  void update_open_segment(const float* chunk, size_t n, bool complete);

  const float threshold_;
  const int window_size_;
  const int hop_size_;
  const size_t max_segment_samples_;
  SileroVAD* const model_;

  bool is_active_ = false;
  std::vector<float> speech_probability_window_;
  int ring_position_ = 0;
  std::vector<VoiceActivitySegment> segments_;
  size_t samples_processed_ = 0;
  // While in voice, the open segment's audio is segments_.back().audio itself: it always
  // equals the open audio, so it is grown in place instead of being copied every hop.
  std::vector<float> look_behind_buffer_;  // ring: the latest samples, oldest at look_behind_position_
  size_t look_behind_position_ = 0;
  std::vector<float> pending_input_;
  bool in_voice_ = false;
};

}  // namespace quillvane

#endif  // QUILLVANE_VOICE_ACTIVITY_DETECTOR_H
