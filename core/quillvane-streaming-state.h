// Everything the streaming model knows about one utterance: the frontend's carry-over,
// the feature frames, the encoder's progress, the memory and the decoder caches. Owned by
// the caller, so one model serves any number of states; used by one thread at a time.
#ifndef QUILLVANE_QUILLVANE_STREAMING_STATE_H
#define QUILLVANE_QUILLVANE_STREAMING_STATE_H

#include <cstdint>
#include <vector>

#include "core/ort-utils/ort-value-holder.h"
#include "core/overwrite-buffer.h"
#include "core/quillvane-streaming-config.h"

namespace quillvane {

struct QuillvaneStreamingState {
  static constexpr int kCarrySamples = 79;  // frontend samples carried between chunks
  static constexpr int kConvHistory = 4;    // columns of each frontend convolution buffer

  std::vector<float> sample_buffer;  // always kCarrySamples long
  int64_t sample_len = 0;
  std::vector<float> conv1_buffer;  // d_model_frontend x 4
  std::vector<float> conv2_buffer;  // c1 x 4
  int64_t frame_count = 0;
  std::vector<float> features;  // encoder_dim floats per frame, every frame since the reset
  int32_t total_features = 0;
  int32_t encoder_frames_emitted = 0;  // frames whose encoder output is in memory
  int64_t pos_offset = 0;              // position of the next memory frame
  std::vector<float> memory;           // decoder_dim floats per frame
  int32_t memory_len = 0;
  OverwriteBuffer k_self;  // [depth, 1, nheads, self_len, head_dim]
  OverwriteBuffer v_self;
  OrtValueHolder k_self_value;  // k_self and v_self as tensors: the previous step's outputs,
  OrtValueHolder v_self_value;  // read by the next step as they are
  int32_t self_len = 0;
  OverwriteBuffer k_self_spare;  // where a decoding step writes the grown caches
  OverwriteBuffer v_self_spare;
  OverwriteBuffer k_cross;  // [depth, 1, nheads, cross_len, head_dim]; may be longer
  OverwriteBuffer v_cross;
  OrtValueHolder k_cross_value;  // k_cross and v_cross as tensors of cross_len positions, made
  OrtValueHolder v_cross_value;  // at each refill and read by every decoding step until the next
  int32_t cross_len = 0;
  bool cross_kv_valid = false;  // k_cross/v_cross match the current memory

  // Zero carry-over buffers sized by the configuration; everything else empty or 0.
  void reset(const QuillvaneStreamingConfig& config);
};

}  // namespace quillvane

#endif  // QUILLVANE_QUILLVANE_STREAMING_STATE_H
