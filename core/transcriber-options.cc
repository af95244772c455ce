/*
 * Fills a transcriber's configuration from text pairs and validates the finished set. A table maps
 * each lowercase option name to a setter that parses the value and stores it. Most range checks
 * are left to check_transcriber_options, which must run after the last pair is applied because
 * some limits depend on other options.
 */
#include "core/transcriber-options.h"

#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <stdexcept>

#include "core/string-parsers.h"

namespace quillvane {

std::atomic<bool> log_api_calls{false};

namespace {

using OptionSetter = std::function<void(TranscriberOptions&, const char* value)>;

// Built on the first call and shared afterwards; C++ makes this initialisation happen once even
// with concurrent callers. Keys must be written in lowercase, since the lookup lowercases the
// requested name and an uppercase key would never match. A setter may ignore its value:
// skip_transcription takes effect whatever text comes with it.
const std::map<std::string, OptionSetter>& option_table() {
  static const std::map<std::string, OptionSetter> table = {
      {"transcription_interval",
       [](TranscriberOptions& o, const char* v) { o.transcription_interval = float_from_string(v); }},
      {"vad_threshold", [](TranscriberOptions& o, const char* v) { o.vad_threshold = float_from_string(v); }},
      {"vad_window_duration",
       [](TranscriberOptions& o, const char* v) { o.vad_window_duration = float_from_string(v); }},
      {"vad_hop_size", [](TranscriberOptions& o, const char* v) { o.vad_hop_size = int32_from_string(v); }},
      {"vad_look_behind_sample_count",
       [](TranscriberOptions& o, const char* v) { o.vad_look_behind_sample_count = size_t_from_string(v); }},
      {"vad_max_segment_duration",
       [](TranscriberOptions& o, const char* v) { o.vad_max_segment_duration = float_from_string(v); }},
      {"max_tokens_per_second",
       [](TranscriberOptions& o, const char* v) { o.max_tokens_per_second = float_from_string(v); }},
      {"identify_speakers", [](TranscriberOptions& o, const char* v) { o.identify_speakers = bool_from_string(v); }},
      {"speaker_id_cluster_threshold",
       [](TranscriberOptions& o, const char* v) { o.speaker_id_cluster_threshold = float_from_string(v); }},
      {"return_audio_data", [](TranscriberOptions& o, const char* v) { o.return_audio_data = bool_from_string(v); }},
      {"save_input_wav_path",
       [](TranscriberOptions& o, const char* v) { o.save_input_wav_path = v != nullptr ? v : ""; }},
      {"inference_threads",
       [](TranscriberOptions& o, const char* v) {
         o.inference_threads = int32_from_string(v);
         // This limit is enforced here because check_transcriber_options does not look at
         // inference_threads. The value cannot be null when the message is built:
         // int32_from_string has already raised for null.
         if (o.inference_threads < 1) {
           throw std::runtime_error(std::string("Invalid inference_threads: '") + v + "': must be 1 or more");
         }
       }},
      {"log_api_calls", [](TranscriberOptions&, const char* v) { log_api_calls = bool_from_string(v); }},
      {"log_ort_run", [](TranscriberOptions& o, const char* v) { o.log_ort_run = bool_from_string(v); }},
      {"log_output_text", [](TranscriberOptions& o, const char* v) { o.log_output_text = bool_from_string(v); }},
      {"skip_transcription", [](TranscriberOptions& o, const char*) { o.model_source = kModelSourceNone; }},
  };
  return table;
}

[[noreturn]] void reject(const char* key, const std::string& what) {
  throw std::runtime_error(std::string("Invalid transcriber option '") + key + "': " + what);
}

std::string number_text(double value) {
  char text[32];
  // %g writes up to six significant digits without trailing zeros, so 3600.0f reads "3600" and
  // 0.5f reads "0.5". It also prints NaN and infinities, which check_range may report, and the
  // buffer has room for the longest of these forms.
  std::snprintf(text, sizeof text, "%g", value);
  return text;
}

// Finite and within [low, high].
void check_range(const char* key, float value, float low, float high) {
  // NaN compares false with both limits and would slip through without the isfinite test. Both
  // ends of the range are accepted.
  if (!std::isfinite(value) || value < low || value > high) {
    reject(key, "must be between " + number_text(low) + " and " + number_text(high) + ", got " + number_text(value));
  }
}

constexpr int32_t kMaxHopSize = 512;                  // the voice-activity model's window
constexpr size_t kMaxLookBehindSamples = 60 * 16000;  // one minute
constexpr float kMaxWindowSeconds = 60.0f;
constexpr float kMaxSegmentSeconds = 3600.0f;

}  // namespace

void check_transcriber_options(const TranscriberOptions& o) {
  check_range("transcription_interval", o.transcription_interval, 0.0f, 3600.0f);
  // Only NaN is refused; a threshold of any size, even an infinite one, passes.
  if (std::isnan(o.vad_threshold)) reject("vad_threshold", "must be a number");
  // Must stay ahead of the look-behind check, which casts the hop size to size_t: a negative hop
  // would become a huge lower limit there. It also keeps the hop usable as a divisor when the
  // window is computed.
  if (o.vad_hop_size < 1 || o.vad_hop_size > kMaxHopSize) {
    reject("vad_hop_size", "must be between 1 and 512 samples, got " + std::to_string(o.vad_hop_size));
  }
  // The look-behind has to cover at least one hop and at most 960000 samples. The default of 8192
  // with a hop of 512 covers 16 hops.
  if (o.vad_look_behind_sample_count < static_cast<size_t>(o.vad_hop_size) ||
      o.vad_look_behind_sample_count > kMaxLookBehindSamples) {
    reject("vad_look_behind_sample_count", "must be between the hop size and " + std::to_string(kMaxLookBehindSamples) +
                                               " samples, got " + std::to_string(o.vad_look_behind_sample_count));
  }
  check_range("vad_window_duration", o.vad_window_duration, 0.0f, kMaxWindowSeconds);
  // check_range includes its lower end, so zero needs a test of its own.
  if (o.vad_window_duration == 0.0f) reject("vad_window_duration", "must be above 0");
  check_range("vad_max_segment_duration", o.vad_max_segment_duration, 0.0f, kMaxSegmentSeconds);
  // Compares in samples at 16 kHz: with a hop of 512 the shortest accepted segment is 0.032 s.
  // Zero fails here too, as a hop is at least 1.
  if (o.vad_max_segment_duration * 16000.0f < static_cast<float>(o.vad_hop_size)) {
    reject("vad_max_segment_duration", "must hold at least one hop");
  }
  check_range("max_tokens_per_second", o.max_tokens_per_second, 0.0f, 1000.0f);
  check_range("speaker_id_cluster_threshold", o.speaker_id_cluster_threshold, -1.0f, 3.0f);
}

// Parses and stores without checking ranges in general: "vad_hop_size" with "0" is accepted here
// and refused later by check_transcriber_options. Applying the same name twice keeps the later
// value.
void apply_transcriber_option(TranscriberOptions& options, const char* name, const char* value) {
  const auto& table = option_table();
  const auto entry = table.find(to_lowercase(name));
  if (entry == table.end()) {
    throw std::runtime_error(std::string("Unknown transcriber option: '") + name + "'");
  }
  entry->second(options, value);
}

}  // namespace quillvane
