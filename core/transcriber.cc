#include "core/transcriber.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/path-utils.h"
#include "core/random-device.h"

namespace quillvane {
namespace {

constexpr uint32_t kLastNonStreamingArch = 1;  // tiny and base; 2 to 5 are streaming
constexpr uint32_t kLastModelArch = 5;
constexpr float kSampleRate = 16000.0f;

bool exists(const std::string& path) { return std::filesystem::exists(path); }

}  // namespace

Transcriber::Transcriber(const TranscriberOptions& options) : options(options) {
  line_id_counter = random_u64_from_urandom();
  if (options.model_path != nullptr) model_path = options.model_path;
  this->options.model_path = nullptr;
  switch (options.model_source) {
    case kModelSourceFiles:
      load_from_files(options.model_path, options.model_arch);
      break;
    case kModelSourceNone:
      break;
    case kModelSourceMemory:
      load_from_memory(options.encoder_model_data, options.encoder_model_size, options.decoder_model_data,
                       options.decoder_model_size, options.tokenizer_data, options.tokenizer_size, options.model_arch);
      break;
    default:
      throw std::runtime_error("Invalid model source: " + std::to_string(options.model_source));
  }
  if (options.identify_speakers) {
    speaker_embedding_model = std::make_unique<SpeakerEmbeddingModel>(false);
    const int result = speaker_embedding_model->load_from_memory(SpeakerEmbeddingModel::embedded_model_data(),
                                                                 SpeakerEmbeddingModel::embedded_model_size());
    if (result != 0) {
      throw std::runtime_error("Failed to load speaker embedding model from memory. Error code: " +
                               std::to_string(result));
    }
    online_clusterer = std::make_unique<OnlineClusterer>(
        OnlineClustererOptions{SpeakerEmbeddingModel::kEmbeddingSize, options.speaker_id_cluster_threshold});
  }
}

Transcriber::~Transcriber() = default;

void Transcriber::load_from_files(const char* path, uint32_t model_arch) {
  if (path == nullptr) throw std::runtime_error("Model path is null");
  if (model_arch > kLastModelArch) {
    throw std::runtime_error("Invalid model architecture: " + std::to_string(model_arch));
  }
  if (!exists(path)) {
    throw std::runtime_error(std::string("Model directory does not exist at path '") + path + "'");
  }
  const std::string tokenizer = append_path_component(path, "tokenizer.bin");
  if (!exists(tokenizer)) {
    throw std::runtime_error("Required tokenizer file does not exist at path '" + tokenizer + "'");
  }
  if (model_arch <= kLastNonStreamingArch) {
    model =
        std::make_unique<QuillvaneModel>(options.log_ort_run, options.max_tokens_per_second, options.inference_threads);
    const std::string encoder = append_path_component(path, "encoder_model.ort");
    const std::string decoder = append_path_component(path, "decoder_model_merged.ort");
    if (!exists(encoder)) {
      throw std::runtime_error("Required encoder model file does not exist at path '" + encoder + "'");
    }
    if (!exists(decoder)) {
      throw std::runtime_error("Required decoder model file does not exist at path '" + decoder + "'");
    }
    const int result =
        model->load(encoder.c_str(), decoder.c_str(), tokenizer.c_str(), static_cast<int32_t>(model_arch));
    if (result != 0) {
      throw std::runtime_error("Failed to load Quillvane models from " + encoder + ", " + decoder + ", " + tokenizer +
                               ". Error code: " + std::to_string(result));
    }
    return;
  }
  streaming_model = std::make_unique<QuillvaneStreamingModel>(options.log_ort_run, options.inference_threads);
  streaming_model->load(path, tokenizer.c_str());
}

void Transcriber::load_from_memory(const uint8_t* encoder_data, size_t encoder_size, const uint8_t* decoder_data,
                                   size_t decoder_size, const uint8_t* tokenizer_data, size_t tokenizer_size,
                                   uint32_t model_arch) {
  if (model_arch > kLastNonStreamingArch && model_arch <= kLastModelArch) {
    throw std::runtime_error(
        "Streaming models cannot be loaded from memory with the current API. Use load_from_files instead.");
  }
  model =
      std::make_unique<QuillvaneModel>(options.log_ort_run, options.max_tokens_per_second, options.inference_threads);
  const int result = model->load_from_memory(encoder_data, encoder_size, decoder_data, decoder_size, tokenizer_data,
                                             tokenizer_size, static_cast<int32_t>(model_arch));
  if (result != 0) {
    throw std::runtime_error("Failed to load Quillvane models from memory. Error code: " + std::to_string(result));
  }
}

std::unique_ptr<TranscriberStream> Transcriber::make_stream(int32_t id) const {
  const float hops = options.vad_window_duration * kSampleRate / static_cast<float>(options.vad_hop_size);
  const int window_size = static_cast<int>(std::ceil(hops));
  const size_t max_segment_samples = static_cast<size_t>(std::llround(options.vad_max_segment_duration * kSampleRate));
  auto vad = std::make_unique<VoiceActivityDetector>(options.vad_threshold, window_size, options.vad_hop_size,
                                                     options.vad_look_behind_sample_count, max_segment_samples);
  return std::make_unique<TranscriberStream>(std::move(vad), id, options.save_input_wav_path);
}

int32_t Transcriber::create_stream() {
  std::lock_guard<std::mutex> lock(streams_mutex);
  const int32_t id = next_stream_id++;
  streams[id] = make_stream(id);
  return id;
}

void Transcriber::free_stream(int32_t id) {
  std::lock_guard<std::mutex> lock(streams_mutex);
  streams.erase(id);
}

TranscriberStream& Transcriber::find_stream(int32_t id) {
  const auto entry = streams.find(id);
  if (entry == streams.end()) throw_stream_not_found(id);
  return *entry->second;
}

void Transcriber::throw_stream_not_found(int32_t id) const {
  std::string message =
      "Stream with ID " + std::to_string(id) + " not found in " + std::to_string(streams.size()) + " streams: ";
  for (const auto& [stream_id, stream] : streams) {
    char address[32];
    std::snprintf(address, sizeof address, "%p", static_cast<const void*>(stream.get()));
    message += "ID: " + std::to_string(stream_id) + ", Address: " + address + "\n";
  }
  throw std::runtime_error(message);
}

void Transcriber::start_stream(int32_t id) {
  std::lock_guard<std::mutex> lock(streams_mutex);
  TranscriberStream& stream = find_stream(id);
  std::lock_guard<std::mutex> stream_lock(stream.stream_mutex);
  stream.output->clear();
  stream.vad->start();
}

void Transcriber::stop_stream(int32_t id) {
  std::lock_guard<std::mutex> lock(streams_mutex);
  TranscriberStream& stream = find_stream(id);
  std::lock_guard<std::mutex> stream_lock(stream.stream_mutex);
  stream.vad->stop();
  stream.save_audio_data_to_wav(nullptr, 0, 0);
}

void Transcriber::add_audio_to_stream(int32_t id, const float* samples, uint64_t count, int32_t sample_rate) {
  std::lock_guard<std::mutex> lock(streams_mutex);
  TranscriberStream& stream = find_stream(id);
  std::lock_guard<std::mutex> stream_lock(stream.stream_mutex);
  if (!stream.vad->is_active()) {
    throw std::runtime_error("Adding new audio for stream with ID " + std::to_string(id) +
                             " but VAD is not active. Did you call start_stream()?");
  }
  stream.add_to_new_audio_buffer(samples, count, sample_rate);
}

void Transcriber::transcribe_stream(int32_t id, uint32_t flags, transcript_t** out) {
  TranscriberStream* stream;
  {
    std::lock_guard<std::mutex> lock(streams_mutex);
    stream = &find_stream(id);
  }
  std::vector<VoiceActivitySegment> segments;
  bool processed = false;
  bool active = false;
  {
    std::lock_guard<std::mutex> stream_lock(stream->stream_mutex);
    const size_t waiting = stream->new_audio_buffer.size();
    const bool forced = (flags & QUILLVANE_FLAG_FORCE_UPDATE) != 0;
    if (waiting > 0 && (static_cast<float>(waiting) / kSampleRate >= options.transcription_interval || forced)) {
      stream->vad->process_audio(stream->new_audio_buffer.data(), waiting, kSampleRate);
      segments = stream->vad->updated_segments();
      stream->new_audio_buffer.clear();
      processed = true;
    }
    active = stream->vad->is_active();
  }
  if (processed) {
    update_transcript_from_segments(std::move(segments), active, *stream, out);
    return;
  }
  TranscriptStreamOutput& output = *stream->output;
  std::lock_guard<std::recursive_mutex> output_lock(output.mutex());
  output.clear_update_flags();
  if (!active) output.mark_all_lines_as_complete();
  *out = output.transcript();
}

void Transcriber::transcribe_without_streaming(const float* samples, uint64_t count, int32_t sample_rate,
                                               uint32_t /*flags*/, transcript_t** out) {
  std::lock_guard<std::mutex> batch_lock(batch_mutex);
  if (!batch_stream) batch_stream = make_stream(-1);
  TranscriberStream& stream = *batch_stream;
  std::vector<VoiceActivitySegment> segments;
  {
    std::lock_guard<std::mutex> stream_lock(stream.stream_mutex);
    stream.save_audio_data_to_wav(samples, count, sample_rate);
    stream.save_audio_data_to_wav(nullptr, 0, 0);
    stream.vad->start();
    stream.output->clear();
    stream.vad->process_audio(samples, count, static_cast<float>(sample_rate));
    stream.vad->stop();
    segments = stream.vad->updated_segments();
  }
  update_transcript_from_segments(std::move(segments), false, stream, out);
}

void Transcriber::set_segment_hook_for_testing(std::function<void(const VoiceActivitySegment&)> hook) {
  segment_hook_for_testing = std::move(hook);
}

}  // namespace quillvane
