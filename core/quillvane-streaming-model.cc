/*
 * Carries a stream's audio to the memory that the decoder attends to, in two stages.
 * process_audio_chunk runs the frontend and appends feature frames to the state, then encode runs
 * the encoder and the adapter over the frames that are ready and appends memory frames. Everything
 * that belongs to one stream lives in the state the caller passes in, while the model holds the
 * configuration, sessions and tokenizer, with one mutex around the runs. The configuration has to
 * be loaded before the graphs, since they are checked against it. New memory marks the
 * cross-attention cache as stale, which makes the next decoding step rebuild it.
 */
#include "core/quillvane-streaming-model.h"

#include <algorithm>
#include <stdexcept>
#include <string>

#include "core/ort-utils/ort-tensor-io.h"
#include "core/ort-utils/ort-utils.h"
#include "core/ort-utils/ort-value-list.h"
#include "core/path-utils.h"
#include "core/quillvane-utils/logger.h"
#include "core/regular-file.h"
#include "core/streaming-graph-check.h"

namespace quillvane {
namespace {

constexpr const char* kSpaceMarker = "\xE2\x96\x81";  // "▁"
// Multiplied by depth in encode: a model of 6 layers gets up to 96 already emitted frames in front
// of the new ones.
constexpr int kLeftContextPerLayer = 16;              // encoder frames of left context per layer

// The order must match the indexes that process_audio_chunk fills, because names and values are
// paired by position.
constexpr const char* kFrontendInputs[] = {"audio_chunk",  "sample_buffer", "sample_len",
                                           "conv1_buffer", "conv2_buffer",  "frame_count"};
// read_frontend_outputs picks these by index, so a change of order here needs the same change
// there.
constexpr const char* kFrontendOutputs[] = {"features",         "sample_buffer_out", "sample_len_out",
                                            "conv1_buffer_out", "conv2_buffer_out",  "frame_count_out"};
constexpr const char* kEncoderInputs[] = {"features"};
constexpr const char* kEncoderOutputs[] = {"encoded"};
constexpr const char* kAdapterInputs[] = {"encoded", "pos_offset"};
constexpr const char* kAdapterOutputs[] = {"memory"};

}  // namespace

QuillvaneStreamingModel::QuillvaneStreamingModel(bool log_ort_run, int32_t inference_threads)
    : runtime(quillvane_streaming_model_runtime_settings(inference_threads)), log_ort_run(log_ort_run) {}

QuillvaneStreamingModel::~QuillvaneStreamingModel() = default;

void QuillvaneStreamingModel::load_config_from_string(const std::string& text) {
  const std::string error = scan_streaming_config(text, config_);
  if (!error.empty()) throw std::runtime_error("Invalid streaming configuration: " + error);
}

void QuillvaneStreamingModel::load_config(const char* path) {
  const std::vector<uint8_t> bytes = read_regular_file(path, kMaxConfigSize, "streaming configuration");
  // An empty file would otherwise be reported as encoder_dim being 0, which hides the real cause.
  if (bytes.empty()) throw std::runtime_error(std::string("Streaming configuration ") + path + " is empty");
  load_config_from_string(std::string(bytes.begin(), bytes.end()));
}

// The expected inputs and outputs are derived from config_, so the configuration must already be
// in place. A graph that does not fit it is reported at load time instead of in the middle of a
// stream.
OrtSession* QuillvaneStreamingModel::load_graph(const std::string& directory, const char* graph) {
  const std::string file = std::string(graph) + ".ort";
  const std::string path = append_path_component(directory, file);
  OrtSession* session = runtime.load_session(path.c_str());
  check_streaming_graph(runtime.api(), session, runtime.ort_allocator(), file,
                        expected_streaming_graph(graph, config_));
  return session;
}

void QuillvaneStreamingModel::load(const char* directory, const char* tokenizer_path) {
  // Tested before the string is built, since making a std::string from a null pointer is undefined
  // behaviour.
  if (directory == nullptr) throw std::runtime_error("Model directory is null");
  const std::string dir = directory;
  try {
    // First, because each load_graph call below compares its graph with the values read here.
    load_config(append_path_component(dir, "streaming_config.json").c_str());
    frontend_session = load_graph(dir, "frontend");
    encoder_session = load_graph(dir, "encoder");
    adapter_session = load_graph(dir, "adapter");
    cross_kv_session = load_graph(dir, "cross_kv");
    decoder_kv_session = load_graph(dir, "decoder_kv");
    tokenizer = std::make_unique<BinTokenizer>(tokenizer_path, kSpaceMarker);
  } catch (const std::exception& error) {
    // Wraps the cause so that the message names the model directory; any standard exception from
    // the steps above leaves as std::runtime_error.
    throw std::runtime_error("Failed to load Quillvane streaming models from " + dir + ": " + error.what());
  }
}

// Returns how many feature frames the chunk produced. An empty chunk returns 0 before the lock is
// taken and before the model is checked for being loaded.
int QuillvaneStreamingModel::process_audio_chunk(QuillvaneStreamingState* state, const float* samples, size_t count) {
  if (state == nullptr) throw std::invalid_argument("No streaming state to feed the audio chunk to");
  if (samples == nullptr && count > 0) throw std::invalid_argument("Audio chunk is null");
  if (count == 0) return 0;
  // Held until the outputs are stored in the state, so the run and the update of the state form
  // one step.
  std::lock_guard<std::mutex> lock(mutex);
  if (frontend_session == nullptr) throw std::invalid_argument("The streaming model is not loaded");
  const OrtApi* api = runtime.api();
  const OrtMemoryInfo* info = runtime.memory_info();
  OrtValueList inputs(api, 6);
  QuillvaneStreamingState& s = *state;
  // ONNX Runtime takes input data as mutable but does not write it.
  inputs[0] = create_float_tensor(api, info, const_cast<float*>(samples), {1, static_cast<int64_t>(count)});
  // This and the following tensors lie directly over the state's buffers, which must therefore
  // stay in place until the run ends.
  inputs[1] = create_float_tensor(api, info, s.sample_buffer.data(), {1, QuillvaneStreamingState::kCarrySamples});
  inputs[2] = create_int64_tensor(api, info, &s.sample_len, {1});
  // The shape comes from the configuration, so conv1_buffer has to hold d_model_frontend x
  // kConvHistory values; the same goes for conv2_buffer with c1.
  inputs[3] = create_float_tensor(api, info, s.conv1_buffer.data(),
                                  {1, config_.d_model_frontend, QuillvaneStreamingState::kConvHistory});
  inputs[4] =
      create_float_tensor(api, info, s.conv2_buffer.data(), {1, config_.c1, QuillvaneStreamingState::kConvHistory});
  inputs[5] = create_int64_tensor(api, info, &s.frame_count, {1});
  // Left without tensors of our own, because the number of feature frames is known only after the
  // run. It also keeps the run from writing over the buffers it is reading.
  OrtValueList outputs(api, 6);
  ort_run(api, frontend_session, kFrontendInputs, inputs.inputs(), 6, kFrontendOutputs, 6, outputs.data(),
          "frontend_session", log_ort_run);
  // The input tensors are done with before the buffers beneath them are overwritten by the next
  // call.
  inputs.release();
  return read_frontend_outputs(s, outputs.data());
}

// Reads the new feature frames and the carry-over outputs, and changes the state only when
// all of them could be read, so that a failed chunk can be fed again without being fed twice.
// Every output is checked before the first is copied, straight into the state.
int QuillvaneStreamingModel::read_frontend_outputs(QuillvaneStreamingState& s, OrtValue* const* outputs) {
  const OrtApi* api = runtime.api();
  const std::vector<int64_t> dims = tensor_dimensions(api, outputs[0]);
  // With no new frames the width carries no data and is not compared.
  if (dims.size() != 3 || (dims[1] > 0 && dims[2] != config_.encoder_dim)) {
    throw std::runtime_error("Frontend features must be [1, F, " + std::to_string(config_.encoder_dim) + "], got " +
                             std::to_string(dims.size()) + " dimensions");
  }
  const int frames = static_cast<int>(std::max<int64_t>(dims[1], 0));
  // For example, 5 frames of width 320 are 1,600 values.
  const size_t feature_count = static_cast<size_t>(frames) * static_cast<size_t>(config_.encoder_dim);
  const float* features = tensor_floats(api, outputs[0], feature_count, "features");
  const float* sample_buffer = tensor_floats(api, outputs[1], s.sample_buffer.size(), "sample_buffer_out");
  const int64_t* sample_len = tensor_int64s(api, outputs[2], 1, "sample_len_out");
  const float* conv1 = tensor_floats(api, outputs[3], s.conv1_buffer.size(), "conv1_buffer_out");
  const float* conv2 = tensor_floats(api, outputs[4], s.conv2_buffer.size(), "conv2_buffer_out");
  const int64_t* frame_count = tensor_int64s(api, outputs[5], 1, "frame_count_out");
  // Placed first because growing the vector is the one step here that can fail. If it raises, the
  // state is still as it was; the copies after it go into buffers that already have the right
  // size.
  s.features.insert(s.features.end(), features, features + feature_count);
  s.total_features += frames;
  std::copy_n(sample_buffer, s.sample_buffer.size(), s.sample_buffer.begin());
  s.sample_len = *sample_len;
  std::copy_n(conv1, s.conv1_buffer.size(), s.conv1_buffer.begin());
  std::copy_n(conv2, s.conv2_buffer.size(), s.conv2_buffer.begin());
  s.frame_count = *frame_count;
  return frames;
}

// Returns the number of memory frames added, 0 when no frame is ready. With is_final the lookahead
// is no longer held back, so the last frames come out too.
int QuillvaneStreamingModel::encode(QuillvaneStreamingState* state, bool is_final) {
  if (state == nullptr) throw std::invalid_argument("No streaming state to encode");
  QuillvaneStreamingState& s = *state;
  if (log_ort_run) {
    QV_LOG("streaming encode: total_features=%d, encoder_frames_emitted=%d, memory_len=%d, is_final=%d",
           s.total_features, s.encoder_frames_emitted, s.memory_len, is_final ? 1 : 0);
  }
  if (s.total_features == 0) return 0;
  // With 230 feature frames, a lookahead of 16 and 200 frames emitted, 214 are stable and 14 are
  // new; a final call would give 30.
  const int stable_count = is_final ? s.total_features : std::max(0, s.total_features - config_.total_lookahead);
  const int new_frames = stable_count - s.encoder_frames_emitted;
  if (log_ort_run) QV_LOG("streaming encode: stable_count=%d, new_frames=%d", stable_count, new_frames);
  // Can be negative: after a final call at 40 frames, 5 more frames with a lookahead of 16 give 29
  // - 40 = -11.
  if (new_frames <= 0) return 0;
  // At depth 6 with 200 frames emitted the window starts at 200 - 96 = 104. Early in a stream the
  // difference is negative and the window starts at 0.
  const int window_start = std::max(0, s.encoder_frames_emitted - kLeftContextPerLayer * config_.depth);
  // Runs to the newest frame, not to stable_count, so that the new frames are encoded with the
  // held-back ones as context on their right. From 104 to 230 that is 126 frames.
  const int window_size = s.total_features - window_start;
  if (log_ort_run) QV_LOG("streaming encode: window_start=%d, window_size=%d", window_start, window_size);

  // Guards the model's runs. The counts above were read before it, so two calls must not work on
  // the same state at once.
  std::lock_guard<std::mutex> lock(mutex);
  std::vector<float> selected = run_encoder_window(s, window_start, window_size, new_frames);
  const std::vector<float> memory = run_adapter(s, selected, new_frames);

  // The state advances only after both runs have succeeded. When either raises, the frames still
  // count as not emitted and the next encode takes them up again.
  s.memory.insert(s.memory.end(), memory.begin(), memory.end());
  s.memory_len += new_frames;
  if (log_ort_run) QV_LOG("streaming encode: memory_len_after=%d", s.memory_len);
  s.cross_kv_valid = false;
  s.encoder_frames_emitted = stable_count;
  // The next adapter run continues its positions from here; without this step each batch would be
  // numbered like the first.
  s.pos_offset += new_frames;
  return new_frames;
}

// Runs the encoder over frames [window_start, total_features) and returns the new_frames
// frames that follow the already emitted ones.
std::vector<float> QuillvaneStreamingModel::run_encoder_window(QuillvaneStreamingState& s, int window_start,
                                                               int window_size, int new_frames) {
  const OrtApi* api = runtime.api();
  const size_t width = static_cast<size_t>(std::max(config_.encoder_dim, 0));
  if (encoder_session == nullptr) throw std::invalid_argument("The streaming model is not loaded");
  // Checked before the pointer into the features is formed, as a count that ran ahead of the
  // stored values would make the encoder read past the end.
  if (width == 0 || s.features.size() < static_cast<size_t>(s.total_features) * width) {
    throw std::invalid_argument("The streaming state holds " + std::to_string(s.features.size()) +
                                " feature values, too few for " + std::to_string(s.total_features) +
                                " frames of width " + std::to_string(config_.encoder_dim));
  }
  OrtValueList input(api, 1);
  input[0] =
      create_float_tensor(api, runtime.memory_info(), s.features.data() + static_cast<size_t>(window_start) * width,
                          {1, window_size, config_.encoder_dim});
  OrtValueList output(api, 1);
  ort_run(api, encoder_session, kEncoderInputs, input.inputs(), 1, kEncoderOutputs, 1, output.data(), "encoder_session",
          log_ort_run);
  input.release();
  const std::vector<int64_t> dims = tensor_dimensions(api, output[0]);
  // A result of another rank or width counts as 0 frames, so the error below covers it as well.
  const int64_t emitted = dims.size() == 3 && dims[2] == config_.encoder_dim ? dims[1] : 0;
  // Skips the context at the front of the window: 200 - 104 = 96. With 14 new frames, 110 of the
  // 126 encoded are needed, and the last 16 are dropped here and encoded again by a later call.
  const int start_idx = s.encoder_frames_emitted - window_start;
  if (start_idx < 0 || start_idx + new_frames > emitted) {
    throw std::runtime_error("The encoder gave " + std::to_string(emitted) + " frames for a window of " +
                             std::to_string(window_size) + ", too few for " + std::to_string(new_frames) +
                             " new frames after frame " + std::to_string(start_idx));
  }
  const float* encoded = tensor_floats(api, output[0], static_cast<size_t>(start_idx + new_frames) * width, "encoded");
  // Copied out because the encoder's output tensor goes away when this function returns.
  return std::vector<float>(encoded + static_cast<size_t>(start_idx) * width,
                            encoded + static_cast<size_t>(start_idx + new_frames) * width);
}

std::vector<float> QuillvaneStreamingModel::run_adapter(QuillvaneStreamingState& s, std::vector<float>& selected,
                                                        int new_frames) {
  const OrtApi* api = runtime.api();
  if (adapter_session == nullptr) throw std::invalid_argument("The streaming model is not loaded");
  OrtValueList inputs(api, 2);
  inputs[0] = create_float_tensor(api, runtime.memory_info(), selected.data(), {1, new_frames, config_.encoder_dim});
  // Points at the state's own counter, which encode moves on only once this run is over.
  inputs[1] = create_int64_tensor(api, runtime.memory_info(), &s.pos_offset, {1});
  OrtValueList output(api, 1);
  ort_run(api, adapter_session, kAdapterInputs, inputs.inputs(), 2, kAdapterOutputs, 1, output.data(),
          "adapter_session", log_ort_run);
  inputs.release();
  // One memory frame is expected for each encoder frame, which is why encode adds new_frames to
  // memory_len. For 14 frames and a decoder_dim of 320 that is 4,480 values.
  std::vector<float> memory(static_cast<size_t>(new_frames) * static_cast<size_t>(config_.decoder_dim));
  copy_tensor_floats(api, output[0], memory.size(), memory.data(), "memory");
  return memory;
}

}  // namespace quillvane
