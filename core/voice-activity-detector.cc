/*
 * Turns incoming audio into a growing list of timed segments. process_audio() brings the input to
 * 16 kHz, process_hops() cuts it into hops, process_hop_batch() gets their probabilities, and
 * decide() opens, extends or closes the segment at the back of segments_. Times are derived from
 * samples_processed_, so it is advanced before a segment is touched. start() must come before
 * process_audio(), and stop() flushes what is waiting; finished segments stay in the list, which
 * keeps their indexes stable until the next start().
 */
#include "core/voice-activity-detector.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "core/resampler.h"

namespace quillvane {
namespace {

constexpr float kEngineSampleRate = 16000.0f;
constexpr int kModelWindowSize = 512;

float seconds(size_t sample_count) { return static_cast<float>(sample_count) / kEngineSampleRate; }

// Called from the initialiser of window_size_, which is declared before the buffers, so bad sizes
// are refused before a negative window could become a huge vector length. The checks also ensure a
// look-behind of at least one sample, which the ring's modulo arithmetic needs.
int checked_window_size(int window_size, int hop_size, size_t look_behind_sample_count) {
  if (hop_size < 1 || hop_size > kModelWindowSize) {
    throw std::invalid_argument("VAD hop size must be between 1 and 512 samples, got " + std::to_string(hop_size));
  }
  if (static_cast<size_t>(hop_size) > look_behind_sample_count) {
    throw std::invalid_argument("VAD hop size " + std::to_string(hop_size) +
                                " is larger than the look-behind sample count " +
                                std::to_string(look_behind_sample_count));
  }
  if (window_size < 1) {
    throw std::invalid_argument("VAD window must hold at least one hop, got " + std::to_string(window_size));
  }
  return window_size;
}

}  // namespace

VoiceActivityDetector::VoiceActivityDetector(float threshold, int window_size, int hop_size,
                                             size_t look_behind_sample_count, size_t max_segment_samples,
                                             const SileroVAD& model)
    : threshold_(threshold),
      window_size_(checked_window_size(window_size, hop_size, look_behind_sample_count)),
      hop_size_(hop_size),
      max_segment_samples_(max_segment_samples),
      model_(model),
      speech_probability_window_(static_cast<size_t>(window_size), 0.0f),
      look_behind_buffer_(look_behind_sample_count, 0.0f) {
  // The waiting remainder grows to one hop at most, so topping it up needs no reallocation.
  pending_input_.reserve(static_cast<size_t>(hop_size));
}

void VoiceActivityDetector::start() {
  is_active_ = true;
  samples_processed_ = 0;
  last_segment_end_ = 0;
  segments_.clear();
  pending_input_.clear();
  std::fill(speech_probability_window_.begin(), speech_probability_window_.end(), 0.0f);
  ring_position_ = 0;
  std::fill(look_behind_buffer_.begin(), look_behind_buffer_.end(), 0.0f);
  look_behind_position_ = 0;
  model_state_.reset();
  in_voice_ = false;
}

void VoiceActivityDetector::stop() {
  if (!is_active_) return;
  is_active_ = false;
  // The tail is shorter than a hop and gets no probability of its own: it is kept if a segment is
  // open and dropped otherwise. The sample count goes up first because the segment's end time is
  // computed from it.
  if (in_voice_ && !pending_input_.empty()) {
    samples_processed_ += pending_input_.size();
    update_open_segment(pending_input_.data(), pending_input_.size());
  }
  pending_input_.clear();
  if (in_voice_) close_open_segment();
}

void VoiceActivityDetector::process_audio(const float* samples, size_t count, float sample_rate) {
  if (!is_active_) return;
  // Converting 16 kHz to 16 kHz is a plain copy, so the samples are used as they are.
  if (sample_rate == kEngineSampleRate) {
    process_hops(samples, count);
    return;
  }
  const std::vector<float> input(samples, samples + count);
  const std::vector<float> converted = resample_audio(input, sample_rate, kEngineSampleRate);
  // The converted samples live only for this call; process_hops() copies the remainder it needs to
  // keep.
  process_hops(converted.data(), converted.size());
}

// Completes a waiting partial hop first, then takes whole hops straight from the input;
// the remainder waits in pending_input_.
void VoiceActivityDetector::process_hops(const float* samples, size_t count) {
  const size_t hop = static_cast<size_t>(hop_size_);
  size_t offset = 0;
  hop_starts_.clear();
  if (!pending_input_.empty()) {
    // With hops of 512, 200 samples waiting and 1000 arriving, 312 complete the waiting hop, the
    // next 512 form a second hop and the last 176 wait.
    offset = std::min(hop - pending_input_.size(), count);
    pending_input_.insert(pending_input_.end(), samples, samples + offset);
    if (pending_input_.size() < hop) return;
    hop_starts_.push_back(pending_input_.data());
  }
  for (; count - offset >= hop; offset += hop) hop_starts_.push_back(samples + offset);
  process_hop_batch(hop_starts_.data(), hop_starts_.size(), hop);
  // Must follow the batch, since the first hop start may point into pending_input_, which this
  // overwrites.
  pending_input_.assign(samples + offset, samples + count);
}

void VoiceActivityDetector::process_audio_chunk(const float* chunk, size_t n) { process_hop_batch(&chunk, 1, n); }

// The model's probabilities do not depend on the decisions, so all hops go to the model
// first (one run instead of one per hop; a failure leaves every hop undecided), then each
// is decided in order.
void VoiceActivityDetector::process_hop_batch(const float* const* hops, size_t count, size_t n) {
  if (count == 0) return;
  // With a threshold of 0 or less the model is not run and these values of 1 stand.
  hop_probabilities_.assign(count, 1.0f);
  if (threshold_ > 0.0f) speech_probabilities(hops, count, n, hop_probabilities_.data());
  for (size_t i = 0; i < count; ++i) decide(hops[i], n, hop_probabilities_[i]);
}

void VoiceActivityDetector::decide(const float* chunk, size_t n, float probability) {
  // The count and the look-behind must take in this hop before the decision, because
  // on_voice_start() reads both.
  samples_processed_ += n;
  remember_look_behind(chunk, n);
  float p = 1.0f;
  if (threshold_ > 0.0f) p = smoothed_probability(probability);
  p = damped(p);

  // An average equal to the threshold is not speech.
  const bool speech = p > threshold_;
  if (speech && in_voice_) {
    update_open_segment(chunk, n);
    // After a cut, a following speech hop opens a new segment. Only that one hop has been
    // processed since the cut, so the new segment starts exactly where the old one ended.
    if (max_segment_samples_ > 0 && segments_.back().audio.size() >= max_segment_samples_) close_open_segment();
  } else if (speech) {
    // The opening hop is already in the look-behind, so appending it here as well would duplicate
    // it.
    on_voice_start();
  } else if (in_voice_) {
    // The hop that ends the speech is still added to the segment before it closes.
    update_open_segment(chunk, n);
    close_open_segment();
  }
}

void VoiceActivityDetector::speech_probabilities(const float* const* hops, size_t count, size_t n,
                                                 float* probabilities) {
  model_.predict(model_state_, hops, count, n, probabilities);
}

// The look-behind ring always holds the latest samples, the current chunk included.
void VoiceActivityDetector::remember_look_behind(const float* chunk, size_t n) {
  const size_t capacity = look_behind_buffer_.size();
  float* ring = look_behind_buffer_.data();
  // The newest samples fill the whole ring, leaving the oldest at index 0.
  if (n >= capacity) {
    std::memcpy(ring, chunk + (n - capacity), capacity * sizeof(float));
    look_behind_position_ = 0;
    return;
  }
  // The copy wraps at the end of the ring: with capacity 1000, position 800 and 512 samples, 200
  // go to the end, 312 to the front, and the new position is 312.
  const size_t first = std::min(n, capacity - look_behind_position_);
  std::memcpy(ring + look_behind_position_, chunk, first * sizeof(float));
  std::memcpy(ring, chunk + first, (n - first) * sizeof(float));
  look_behind_position_ = (look_behind_position_ + n) % capacity;
}

float VoiceActivityDetector::smoothed_probability(float probability) {
  speech_probability_window_[static_cast<size_t>(ring_position_)] = probability;
  ring_position_ = (ring_position_ + 1) % window_size_;
  float sum = 0.0f;
  for (float value : speech_probability_window_) sum += value;
  // Divides by the full window even early on, when unfilled slots are 0. With a window of 4, a
  // threshold of 0.5 and hops at 0.9, the averages are 0.225, 0.45 and 0.675, so the segment opens
  // on the third hop.
  return sum / static_cast<float>(window_size_);
}

// Past two thirds of the maximum length the probability shrinks towards 0, so the segment
// closes before it reaches the maximum.
float VoiceActivityDetector::damped(float probability) const {
  if (max_segment_samples_ == 0) return probability;
  const size_t limit = max_segment_samples_ * 2 / 3;
  const size_t open_length = in_voice_ ? segments_.back().audio.size() : 0;
  // A maximum of 1 sample makes limit 0 in integer arithmetic, and the division below needs it to
  // be nonzero.
  if (limit == 0 || open_length <= limit) return probability;
  return probability * static_cast<float>(open_length - limit) / static_cast<float>(limit);
}

// Opens a segment with the latest samples: at most the look-behind, at most what was
// processed since the previous segment ended.
void VoiceActivityDetector::on_voice_start() {
  const size_t capacity = look_behind_buffer_.size();
  // Early in a run this also keeps the ring's initial zeros out, as no more samples are taken than
  // were processed.
  const size_t k = std::min(samples_processed_ - last_segment_end_, capacity);
  // Capacity is added before k is subtracted so the unsigned value cannot wrap. With capacity
  // 1000, position 312 and k 512, reading begins at 800: 200 samples to the end, then 312 from the
  // front.
  const size_t begin = (look_behind_position_ + capacity - k) % capacity;
  const size_t first = std::min(k, capacity - begin);

  VoiceActivitySegment segment;
  segment.audio.reserve(k + static_cast<size_t>(hop_size_));
  segment.audio.insert(segment.audio.end(), look_behind_buffer_.begin() + begin,
                       look_behind_buffer_.begin() + begin + first);
  segment.audio.insert(segment.audio.end(), look_behind_buffer_.begin(), look_behind_buffer_.begin() + (k - first));
  // With 16000 samples processed and k at 8000, the segment starts at 0.5 s and ends at 1.0 s.
  segment.start_time = seconds(samples_processed_) - seconds(k);
  segment.end_time = seconds(samples_processed_);
  segment.is_complete = false;
  segment.just_updated = true;
  segments_.push_back(std::move(segment));
  in_voice_ = true;
}

void VoiceActivityDetector::update_open_segment(const float* chunk, size_t n) {
  VoiceActivitySegment& open = segments_.back();
  open.audio.insert(open.audio.end(), chunk, chunk + n);
  open.end_time = seconds(samples_processed_);
  open.just_updated = true;
}

void VoiceActivityDetector::close_open_segment() {
  VoiceActivitySegment& open = segments_.back();
  open.end_time = seconds(samples_processed_);
  open.is_complete = true;
  open.just_updated = true;
  // Bounds how far back the next segment may reach.
  last_segment_end_ = samples_processed_;
  in_voice_ = false;
}

std::vector<IndexedSegment> VoiceActivityDetector::take_updated_segments(bool include_open) {
  std::vector<IndexedSegment> taken;
  for (size_t i = 0; i < segments_.size(); ++i) {
    VoiceActivitySegment& segment = segments_[i];
    if (!segment.just_updated || (!segment.is_complete && !include_open)) continue;
    // The index is the segment's position in the run, which TranscriptStreamOutput maps to a line
    // id; the copy handed out stays marked as updated.
    IndexedSegment entry{i, {{}, segment.start_time, segment.end_time, segment.is_complete, true}};
    if (segment.is_complete) {
      entry.segment.audio = std::move(segment.audio);
      // A moved-from vector has unspecified contents, so it is emptied explicitly.
      segment.audio = {};
    } else {
      entry.segment.audio = segment.audio;
    }
    segment.just_updated = false;
    taken.push_back(std::move(entry));
  }
  return taken;
}

}  // namespace quillvane
