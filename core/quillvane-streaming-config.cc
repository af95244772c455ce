/*
 * Reads the model's integer settings by plain text search and decides whether they are usable.
 * Each key is looked up on its own, an absent key counts as 0, and the range table then rejects 0
 * where a size is needed. Problems come back as text, not as exceptions, and the caller's struct
 * is filled even when an error is returned.
 */
#include "core/quillvane-streaming-config.h"

#include <limits>

namespace quillvane {
namespace {

constexpr int32_t kDefaultMaxSeqLen = 448;
constexpr int32_t kMaxWidth = 16384;  // feature, memory and channel widths
constexpr int32_t kMaxVocabulary = 1 << 20;

// Values and bounds are 64-bit so that products of two settings can be checked without overflow.
struct Range {
  const char* key;
  int64_t value;
  int64_t low;
  int64_t high;
};

std::string check(const Range& r) {
  if (r.value >= r.low && r.value <= r.high) return {};
  return std::string(r.key) + " is " + std::to_string(r.value) + ", must be from " + std::to_string(r.low) + " to " +
         std::to_string(r.high);
}

}  // namespace

std::optional<int32_t> scan_streaming_config_value(const std::string& text, const char* key) {
  // The quotes keep "depth" from matching inside a longer key. A blank before the colon makes the
  // key count as absent.
  const std::string pattern = std::string("\"") + key + "\":";
  size_t at = text.find(pattern);
  if (at == std::string::npos) return 0;
  at += pattern.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  int64_t value = 0;
  // Stops at the first non-digit, so 12.5 reads as 12.
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10 + (text[at] - '0');
    // Tested at each digit, so a long run of digits cannot overflow 64 bits. The extra 1 lets
    // 2147483648 through as the magnitude of the lowest 32-bit value; without a minus sign it is
    // refused after the loop.
    if (value > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return std::nullopt;
  }
  value = negative ? -value : value;
  if (value > std::numeric_limits<int32_t>::max()) return std::nullopt;
  return static_cast<int32_t>(value);
}

std::string scan_streaming_config(const std::string& text, QuillvaneStreamingConfig& c) {
  struct Field {
    const char* key;
    int32_t* value;
  };
  const Field fields[] = {{"encoder_dim", &c.encoder_dim},
                          {"decoder_dim", &c.decoder_dim},
                          {"depth", &c.depth},
                          {"nheads", &c.nheads},
                          {"head_dim", &c.head_dim},
                          {"vocab_size", &c.vocab_size},
                          {"bos_id", &c.bos_id},
                          {"eos_id", &c.eos_id},
                          {"frame_len", &c.frame_len},
                          {"total_lookahead", &c.total_lookahead},
                          {"d_model_frontend", &c.d_model_frontend},
                          {"c1", &c.c1},
                          {"c2", &c.c2},
                          {"max_seq_len", &c.max_seq_len}};
  std::string error;
  for (const Field& field : fields) {
    const std::optional<int32_t> value = scan_streaming_config_value(text, field.key);
    *field.value = value.value_or(0);
    // Keeps the first overflow but goes on, so that no field retains a value from before the call.
    if (!value && error.empty()) error = std::string(field.key) + " does not fit a 32-bit integer";
  }
  if (c.max_seq_len < 1) c.max_seq_len = kDefaultMaxSeqLen;
  // Returned ahead of the range checks, because an overflowing field was stored as 0 and would be
  // reported as 0 there.
  if (!error.empty()) return error;
  // Order matters: vocab_size is checked before the two ids whose upper bound is derived from it.
  // The product needs its own row, as 1024 heads of size 4096 pass singly yet give 4,194,304, far
  // over 65,536.
  const Range ranges[] = {{"encoder_dim", c.encoder_dim, 1, kMaxWidth},
                          {"decoder_dim", c.decoder_dim, 1, kMaxWidth},
                          {"depth", c.depth, 1, 256},
                          {"nheads", c.nheads, 1, 1024},
                          {"head_dim", c.head_dim, 1, 4096},
                          {"nheads x head_dim", int64_t{c.nheads} * c.head_dim, 1, 65536},
                          {"vocab_size", c.vocab_size, 1, kMaxVocabulary},
                          {"bos_id", c.bos_id, 0, int64_t{c.vocab_size} - 1},
                          {"eos_id", c.eos_id, 0, int64_t{c.vocab_size} - 1},
                          {"total_lookahead", c.total_lookahead, 0, 4096},
                          {"d_model_frontend", c.d_model_frontend, 1, kMaxWidth},
                          {"c1", c.c1, 1, kMaxWidth}};
  for (const Range& range : ranges) {
    error = check(range);
    if (!error.empty()) return error;
  }
  return {};
}

}  // namespace quillvane
