#include "core/transcriber-options.h"

#include <functional>
#include <map>
#include <stdexcept>

#include "core/string-parsers.h"

namespace quillvane {

std::atomic<bool> log_api_calls{false};

namespace {

using OptionSetter = std::function<void(TranscriberOptions&, const char* value)>;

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

}  // namespace

void apply_transcriber_option(TranscriberOptions& options, const char* name, const char* value) {
  const auto& table = option_table();
  const auto entry = table.find(to_lowercase(name));
  if (entry == table.end()) {
    throw std::runtime_error(std::string("Unknown transcriber option: '") + name + "'");
  }
  entry->second(options, value);
}

}  // namespace quillvane
