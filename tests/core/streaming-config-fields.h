// Every field of a streaming model's configuration with its key in streaming_config.json,
// in file order, for test tools that print or write a configuration back.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "core/quillvane-streaming-config.h"

namespace quillvane::testing_files {

inline std::vector<std::pair<const char*, int32_t>> streaming_config_fields(const QuillvaneStreamingConfig& c) {
  return {{"encoder_dim", c.encoder_dim},
          {"decoder_dim", c.decoder_dim},
          {"depth", c.depth},
          {"nheads", c.nheads},
          {"head_dim", c.head_dim},
          {"vocab_size", c.vocab_size},
          {"bos_id", c.bos_id},
          {"eos_id", c.eos_id},
          {"frame_len", c.frame_len},
          {"total_lookahead", c.total_lookahead},
          {"d_model_frontend", c.d_model_frontend},
          {"c1", c.c1},
          {"c2", c.c2},
          {"max_seq_len", c.max_seq_len}};
}

}  // namespace quillvane::testing_files
