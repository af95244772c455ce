/*
 * Carries audio from arrival to transcript lines for one stream. add_audio cleans and resamples
 * input into a waiting queue, take_segments moves that queue into the segmenter, and
 * request_transcript passes the resulting batch to the assembler. Slow work is done on audio
 * swapped out of the queue, so the input lock is held only briefly. Each batch carries the run
 * number under which its segments were taken, which ties later results to the right start().
 */
#include "core/transcriber-stream.h"

#include <cmath>
#include <stdexcept>
#include <utility>

namespace quillvane {
namespace {

constexpr float kSampleRate = 16000.0f;

// The samples with every NaN or infinity replaced by silence.
std::vector<float> finite_samples(const float* samples, uint64_t count) {
  // Works on a copy, so the caller's buffer stays as it was.
  std::vector<float> copy(samples, samples + count);
  for (float& sample : copy) {
    if (!std::isfinite(sample)) sample = 0.0f;
  }
  return copy;
}

}  // namespace

TranscriberStream::TranscriberStream(int32_t id, std::unique_ptr<VoiceActivityDetector> segmenter,
                                     const std::string& dump_directory)
    : id_(id), dump_(dump_directory, dump_file_name(id)), segmenter_(std::move(segmenter)) {}

std::string TranscriberStream::dump_file_name(int32_t id) {
  return id == -1 ? "input_batch.wav" : "input_" + std::to_string(id) + ".wav";
}

size_t TranscriberStream::waiting_sample_count() {
  std::lock_guard<std::mutex> input_lock(input_mutex_);
  return waiting_audio_.size();
}

void TranscriberStream::start() {
  // Held for the whole restart. Audio may be queued as soon as accepting_audio_ is set, but
  // take_segments cannot reach it until the segmenter and the output are reset as well.
  std::lock_guard<std::mutex> segmenter_lock(segmenter_mutex_);
  {
    std::lock_guard<std::mutex> input_lock(input_mutex_);
    waiting_audio_.clear();
    // Dropping the resampler discards its position, so the new run does not continue from the old
    // run's input.
    resampler_.reset();
    accepting_audio_ = true;
  }
  segmenter_->start();
  samples_since_open_update_ = 0;
  output_.clear();
}

void TranscriberStream::stop() {
  {
    std::lock_guard<std::mutex> segmenter_lock(segmenter_mutex_);
    std::vector<float> waiting;
    {
      std::lock_guard<std::mutex> input_lock(input_mutex_);
      accepting_audio_ = false;
      // Clearing the flag and taking the queue under one lock means no sample can arrive between
      // them and be left behind.
      waiting.swap(waiting_audio_);
    }
    // The remaining audio must go in before segmenter_->stop(), so that it still counts towards
    // the segment being closed.
    segmenter_->process_audio(waiting.data(), waiting.size(), kSampleRate);
    segmenter_->stop();
  }
  dump_.flush();
}

void TranscriberStream::add_audio(const float* samples, uint64_t count, int32_t sample_rate) {
  {
    std::lock_guard<std::mutex> input_lock(input_mutex_);
    // Tested before the count, so even an empty call raises on a stream that is not started.
    if (!accepting_audio_) {
      throw std::runtime_error("Adding new audio for stream with ID " + std::to_string(id_) +
                               " but VAD is not active. Did you call start_stream()?");
    }
  }
  if (count == 0) return;
  // Copying happens between the two locked sections, so a large buffer does not hold up other
  // users of the queue.
  const std::vector<float> finite = finite_samples(samples, count);
  bool dump_due = false;
  {
    // The dump keeps the samples under the input lock, so it holds them in the order in
    // which they are queued; the file is written after the lock is released.
    std::lock_guard<std::mutex> input_lock(input_mutex_);
    if (!accepting_audio_) return;  // stopped meanwhile: the audio belongs to no run
    dump_due = dump_.keep(finite.data(), finite.size(), sample_rate);
    const double rate = static_cast<double>(sample_rate);
    // A change of input rate starts a new conversion; at an unchanged rate the existing one goes
    // on with its carried position. The comparison is exact because a double holds every int32_t
    // value.
    if (!resampler_ || resampler_->from_rate() != rate) resampler_.emplace(rate, 16000.0);
    resampler_->process(finite.data(), finite.size(), waiting_audio_);
  }
  if (dump_due) dump_.write_kept();
}

SegmentBatch TranscriberStream::take_segments(bool forced, float interval) {
  std::lock_guard<std::mutex> segmenter_lock(segmenter_mutex_);
  std::vector<float> audio;
  {
    std::lock_guard<std::mutex> input_lock(input_mutex_);
    audio.swap(waiting_audio_);
  }
  if (!audio.empty()) segmenter_->process_audio(audio.data(), audio.size(), kSampleRate);
  samples_since_open_update_ += audio.size();
  // With an interval of 0.5 the open segment is due at 8000 samples, not at 7999. The test for
  // more than 0 samples matters when the interval is 0: without new audio, an unforced request
  // does not take the open segment again.
  const bool open_due = forced || (samples_since_open_update_ > 0 &&
                                   static_cast<float>(samples_since_open_update_) / kSampleRate >= interval);
  if (open_due) samples_since_open_update_ = 0;
  SegmentBatch batch;
  // Read under the segmenter lock, which start() holds while it clears the output, so the run
  // number and the segments below belong together.
  batch.run = output_.current_run();
  batch.segmenter_active = segmenter_->is_active();
  batch.updates = segmenter_->take_updated_segments(open_due);
  return batch;
}

transcript_t* TranscriberStream::request_transcript(bool forced, float interval, TranscriptAssembler& assembler) {
  // Held until the assembler returns, as it works on line_states_ by reference. The segmenter lock
  // is already released by then, so start() and stop() can proceed meanwhile.
  std::lock_guard<std::mutex> request_lock(request_mutex_);
  SegmentBatch batch = take_segments(forced, interval);
  // Model states from an earlier run must not continue in the new one, whose lines start afresh.
  if (batch.run != line_states_run_) {
    line_states_.clear();
    line_states_run_ = batch.run;
  }
  return assembler.assemble(std::move(batch), output_, line_states_);
}

}  // namespace quillvane
