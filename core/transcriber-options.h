// A transcriber's configuration, set once at load from text option pairs.
#ifndef QUILLVANE_TRANSCRIBER_OPTIONS_H
#define QUILLVANE_TRANSCRIBER_OPTIONS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace quillvane {

enum ModelSource : int32_t {
  kModelSourceFiles = 0,
  kModelSourceMemory = 1,
  kModelSourceNone = 2,  // no speech model: lines carry no text
};

struct TranscriberOptions {
  int32_t model_source = kModelSourceFiles;
  const char* model_path = nullptr;  // not owned; read only during construction
  uint32_t model_arch = 0;
  const uint8_t* encoder_model_data = nullptr;  // images for kModelSourceMemory, not owned
  size_t encoder_model_size = 0;
  const uint8_t* decoder_model_data = nullptr;
  size_t decoder_model_size = 0;
  const uint8_t* tokenizer_data = nullptr;
  size_t tokenizer_size = 0;
  bool identify_speakers = true;
  float transcription_interval = 0.5f;
  float vad_threshold = 0.5f;
  float vad_window_duration = 0.5f;
  int32_t vad_hop_size = 512;
  size_t vad_look_behind_sample_count = 8192;
  float vad_max_segment_duration = 15.0f;
  float max_tokens_per_second = 6.5f;
  float speaker_id_cluster_threshold = 0.6f;
  int32_t inference_threads = 1;  // threads per speech-model run, capped by the CPU affinity
  std::string save_input_wav_path;
  bool log_ort_run = false;
  bool return_audio_data = true;
  bool log_output_text = false;
};

// Applies one name-value pair: the name is matched after ASCII lowercasing and the value
// parsed by the option's type. Raises "Unknown transcriber option: '<name>'" for an
// unknown key, or the parser's error. "log_api_calls" sets the process-wide flag at once.
void apply_transcriber_option(TranscriberOptions& options, const char* name, const char* value);

// Checks the segmentation and decoding values before anything is built from them; raises
// "Invalid transcriber option '<key>': <what is wrong>" for a value outside its range (NaN,
// a negative duration, a window or hop the segmenter cannot use).
void check_transcriber_options(const TranscriberOptions& options);

// Process-wide switch for logging every C interface call; off at process start.
extern std::atomic<bool> log_api_calls;

}  // namespace quillvane

#endif  // QUILLVANE_TRANSCRIBER_OPTIONS_H
