#include "core/quillvane-streaming-config.h"

namespace quillvane {
namespace {

constexpr int32_t kDefaultMaxSeqLen = 448;

}  // namespace

int32_t scan_streaming_config_value(const std::string& text, const char* key) {
  const std::string pattern = std::string("\"") + key + "\":";
  size_t at = text.find(pattern);
  if (at == std::string::npos) return 0;
  at += pattern.size();
  while (at < text.size() && (text[at] == ' ' || text[at] == '\t')) ++at;
  const bool negative = at < text.size() && text[at] == '-';
  if (negative) ++at;
  uint32_t value = 0;  // wraps like the 32-bit accumulation it stands for, without overflow
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at) {
    value = value * 10u + static_cast<uint32_t>(text[at] - '0');
  }
  return static_cast<int32_t>(negative ? 0u - value : value);
}

bool scan_streaming_config(const std::string& text, QuillvaneStreamingConfig& c) {
  struct Field {
    const char* key;
    int32_t* value;
  };
  const Field fields[] = {{"encoder_dim", &c.encoder_dim}, {"decoder_dim", &c.decoder_dim},
                          {"depth", &c.depth},             {"nheads", &c.nheads},
                          {"head_dim", &c.head_dim},       {"vocab_size", &c.vocab_size},
                          {"bos_id", &c.bos_id},           {"eos_id", &c.eos_id},
                          {"frame_len", &c.frame_len},     {"total_lookahead", &c.total_lookahead},
                          {"d_model_frontend", &c.d_model_frontend}, {"c1", &c.c1},
                          {"c2", &c.c2},                   {"max_seq_len", &c.max_seq_len}};
  for (const Field& field : fields) *field.value = scan_streaming_config_value(text, field.key);
  if (c.max_seq_len < 1) c.max_seq_len = kDefaultMaxSeqLen;
  return c.depth > 0 && c.decoder_dim > 0 && c.vocab_size > 0;
}

}  // namespace quillvane
