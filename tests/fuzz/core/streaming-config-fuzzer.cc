// Fuzzes the streaming model's configuration scanner. A configuration it accepts must hold
// every value inside the ranges the model sizes buffers from, and the values it reads must
// scan back unchanged from a file written with them.
#include <string>

#include "core/quillvane-streaming-config.h"
#include "tests/core/streaming-config-fields.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {
namespace {

std::string write_config(const QuillvaneStreamingConfig& c) {
  const auto fields = quillvane::testing_files::streaming_config_fields(c);
  std::string text = "{";
  // The text holds just the opening brace before the first field, so a size above 1 means that a
  // comma is due.
  for (const auto& [key, value] : fields)
    text += std::string(text.size() > 1 ? ", " : "") + "\"" + key + "\": " + std::to_string(value);
  return text + "}";
}

// The 64-bit parameters let callers pass products and wide values without narrowing them first.
bool within(int64_t value, int64_t low, int64_t high) { return value >= low && value <= high; }

}  // namespace

std::vector<std::string> seeds() {
  // The second seed has a tab after a colon, the lowest 32-bit integer and a number too large for
  // 32 bits. The third is written without blanks and leaves out several keys, such as the token
  // ids and max_seq_len.
  return {
      "{\"encoder_dim\": 512, \"decoder_dim\": 512, \"depth\": 6, \"nheads\": 8, \"head_dim\": 64, "
      "\"vocab_size\": 32768, \"bos_id\": 1, \"eos_id\": 2, \"frame_len\": 160, \"total_lookahead\": 8, "
      "\"d_model_frontend\": 256, \"c1\": 256, \"c2\": 256, \"max_seq_len\": 0}",
      "{\"depth\":\t-2147483648, \"vocab_size\": 99999999999}",
      "{\"encoder_dim\":1,\"decoder_dim\":1,\"depth\":1,\"nheads\":1,\"head_dim\":1,\"vocab_size\":1,"
      "\"d_model_frontend\":1,\"c1\":1}",
  };
}

void fuzzOne(std::string_view input) {
  QuillvaneStreamingConfig config;
  const std::string problem = scan_streaming_config(std::string(input), config);
  // This must hold for refused configurations too, so it comes before the early return; the first
  // seed tries it with a max_seq_len of 0.
  check(config.max_seq_len >= 1, "max_seq_len is left below 1");
  if (!problem.empty()) return;
  // The product of nheads and head_dim needs a bound of its own, since their separate limits would
  // allow 1024 * 4096 = 4194304. It is widened before multiplying. Token ids must lie below
  // vocab_size, so a vocabulary of 1 permits only id 0.
  check(within(config.encoder_dim, 1, 16384) && within(config.decoder_dim, 1, 16384) && within(config.depth, 1, 256) &&
            within(config.nheads, 1, 1024) && within(config.head_dim, 1, 4096) &&
            within(int64_t{config.nheads} * config.head_dim, 1, 65536) && within(config.vocab_size, 1, 1 << 20) &&
            within(config.bos_id, 0, config.vocab_size - 1) && within(config.eos_id, 0, config.vocab_size - 1) &&
            within(config.total_lookahead, 0, 4096) && within(config.d_model_frontend, 1, 16384) &&
            within(config.c1, 1, 16384),
        "an accepted configuration holds a value out of range");
  QuillvaneStreamingConfig again;
  check(scan_streaming_config(write_config(config), again).empty(), "a written configuration is refused");
  // Comparing the written texts covers the fields that streaming_config_fields lists, without
  // needing an equality operator on the configuration.
  check(write_config(again) == write_config(config), "values change through writing");
}

}  // namespace quillvane::fuzz
