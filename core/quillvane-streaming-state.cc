/*
 * Puts an utterance's state back to its start: zeroed frontend history of the configured sizes,
 * and no features, memory or decoder caches.
 */
#include "core/quillvane-streaming-state.h"

#include <algorithm>

namespace quillvane {

void QuillvaneStreamingState::reset(const QuillvaneStreamingConfig& config) {
  sample_buffer.assign(kCarrySamples, 0.0f);
  sample_len = 0;
  // A negative width counts as 0 here; cast to size_t it would ask for an enormous buffer.
  conv1_buffer.assign(static_cast<size_t>(std::max(config.d_model_frontend, 0)) * kConvHistory, 0.0f);
  conv2_buffer.assign(static_cast<size_t>(std::max(config.c1, 0)) * kConvHistory, 0.0f);
  frame_count = 0;
  features.clear();
  total_features = 0;
  encoder_frames_emitted = 0;
  pos_offset = 0;
  memory.clear();
  memory_len = 0;
  k_self_value.reset();
  v_self_value.reset();
  k_self.clear();
  v_self.clear();
  k_self_spare.clear();
  v_self_spare.clear();
  self_len = 0;
  k_cross_value.reset();
  v_cross_value.reset();
  k_cross.clear();
  v_cross.clear();
  cross_len = 0;
  cross_kv_valid = false;
}

}  // namespace quillvane
