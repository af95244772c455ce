/*
 * Owns the loaded models and the streams, and routes calls by stream id to the stream concerned.
 * Streams share one assembler and through it the speech model and the speaker identifier, while
 * each has its own segmenter built from the kept options. One-shot transcription uses the same
 * path through a private batch stream that is started, filled, stopped and read within a single
 * call.
 */
#include "core/transcriber.h"

#include <cmath>
#include <string>

#include "core/invalid-argument-error.h"
#include "core/random-device.h"
#include "core/segment-transcriber-loader.h"

namespace quillvane {
namespace {

constexpr float kSampleRate = 16000.0f;
constexpr int32_t kMinSampleRate = 1000;
constexpr int32_t kMaxSampleRate = 768000;

// The options as kept: checked, and without the caller's model path pointer.
TranscriberOptions checked(const TranscriberOptions& options) {
  check_transcriber_options(options);
  TranscriberOptions kept = options;
  // The path belongs to the caller and may be gone after construction. The loader gets the
  // original options, which still hold it.
  kept.model_path = nullptr;
  return kept;
}

// Null means speakers are not identified, and the assembler is given that null pointer. The
// argument is options_, so that member must stay declared before speaker_identifier_: members are
// initialised in declaration order.
std::unique_ptr<SpeakerIdentifier> make_speaker_identifier(const TranscriberOptions& options) {
  if (!options.identify_speakers) return nullptr;
  return std::make_unique<SpeakerIdentifier>(options.speaker_id_cluster_threshold);
}

void check_sample_rate(int32_t sample_rate) {
  // Both limits are accepted. Zero and negative rates are stopped here, before a resampler is
  // built from them.
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) {
    throw InvalidArgumentError("sample_rate " + std::to_string(sample_rate) + " is outside 1000 to 768000 Hz");
  }
}

}  // namespace

// The options are checked before any model is loaded; the model path is read only here.
Transcriber::Transcriber(const TranscriberOptions& options)
    : options_(checked(options)),
      segment_transcriber_(load_segment_transcriber(options)),
      speaker_identifier_(make_speaker_identifier(options_)),
      line_id_counter_(random_u64_from_urandom()),
      assembler_(options_, segment_transcriber_.get(), speaker_identifier_.get(), line_id_counter_) {}

Transcriber::~Transcriber() = default;

std::unique_ptr<TranscriberStream> Transcriber::make_stream(int32_t id) const {
  // Converts the window from seconds to hops, rounded up so that a positive duration gives at
  // least one: 0.5 s is 8000 samples, or 15.625 hops of 512, hence 16. The checked options rule
  // out division by zero.
  const float hops = options_.vad_window_duration * kSampleRate / static_cast<float>(options_.vad_hop_size);
  const int window_size = static_cast<int>(std::ceil(hops));
  // Rounds to the nearest sample, since a float product can land just below a whole number and
  // truncation would lose one. The default 15 s gives 240000.
  const auto max_segment_samples = static_cast<size_t>(std::llround(options_.vad_max_segment_duration * kSampleRate));
  auto segmenter = std::make_unique<VoiceActivityDetector>(options_.vad_threshold, window_size, options_.vad_hop_size,
                                                           options_.vad_look_behind_sample_count, max_segment_samples);
  return std::make_unique<TranscriberStream>(id, std::move(segmenter), options_.save_input_wav_path);
}

int32_t Transcriber::create_stream() {
  // The registry supplies the id to the callback, because the stream needs it at construction to
  // name its dump file.
  return streams_.add([this](int32_t id) { return std::shared_ptr<TranscriberStream>(make_stream(id)); });
}

void Transcriber::free_stream(int32_t id) { streams_.remove(id); }

void Transcriber::start_stream(int32_t id) { streams_.find(id)->start(); }

void Transcriber::stop_stream(int32_t id) { streams_.find(id)->stop(); }

void Transcriber::add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate) {
  check_sample_rate(sample_rate);
  streams_.find(id)->add_audio(samples, count, sample_rate);
}

void Transcriber::transcribe_stream(int32_t id, uint32_t flags, transcript_t** out) {
  // The local shared_ptr keeps the stream alive through a long transcription, even if free_stream
  // removes its id meanwhile. If the request raises, *out is left unwritten.
  const std::shared_ptr<TranscriberStream> stream = streams_.find(id);
  const bool forced = (flags & QUILLVANE_FLAG_FORCE_UPDATE) != 0;
  *out = stream->request_transcript(forced, options_.transcription_interval, assembler_);
}

void Transcriber::transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate,
                                               transcript_t** out) {
  // Done before the batch stream is touched, so a bad rate leaves the previous batch result in
  // place.
  check_sample_rate(sample_rate);
  // Held across all steps: a second batch call in between would restart the stream and mix the two
  // inputs.
  std::lock_guard<std::mutex> batch_lock(batch_mutex_);
  // Created on first use and then reused. It is kept outside streams_, so the calls that take a
  // stream id do not reach it through the registry.
  if (!batch_stream_) batch_stream_ = make_stream(-1);
  batch_stream_->start();
  batch_stream_->add_audio(samples, count, sample_rate);
  // Stopping first closes the last segment, so the request below sees the whole input as finished
  // speech. start() on the next call clears what this one left.
  batch_stream_->stop();
  *out = batch_stream_->request_transcript(true, 0.0f, assembler_);
}

void Transcriber::set_segment_hook_for_testing(std::function<void(const VoiceActivitySegment&)> hook) {
  assembler_.set_segment_hook_for_testing(std::move(hook));
}

}  // namespace quillvane
