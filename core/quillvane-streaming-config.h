// The streaming model's configuration ("streaming_config.json"), its scanner and the
// ranges its values must lie in before any buffer is sized from them.
#ifndef QUILLVANE_QUILLVANE_STREAMING_CONFIG_H
#define QUILLVANE_QUILLVANE_STREAMING_CONFIG_H

#include <cstdint>
#include <optional>
#include <string>

namespace quillvane {

struct QuillvaneStreamingConfig {
  int32_t encoder_dim = 0;       // width of a feature frame and of an encoder output frame
  int32_t decoder_dim = 0;       // width of a memory frame
  int32_t depth = 0;             // layers; the encoder keeps 16 * depth frames of left context
  int32_t nheads = 0;            // decoder attention heads
  int32_t head_dim = 0;          // size of one head
  int32_t vocab_size = 0;        // logits per decoding step
  int32_t bos_id = 0;            // first token of every decoding
  int32_t eos_id = 0;            // end-of-text token
  int32_t frame_len = 0;         // stored only
  int32_t total_lookahead = 0;   // newest feature frames held back until more audio arrives
  int32_t d_model_frontend = 0;  // channels of the frontend's first convolution buffer
  int32_t c1 = 0;                // channels of the frontend's second convolution buffer
  int32_t c2 = 0;                // stored only
  int32_t max_seq_len = 0;       // stored only; 448 when the file gives a value below 1
};

// The integer after the first occurrence of "<key>": (quote, key, quote, colon with
// nothing in between) anywhere in `text`: blanks and tabs are skipped, then an optional
// minus and decimal digits up to the first non-digit. 0 when the key is not found or no
// digit follows; no value when the digits do not fit a signed 32-bit integer. The text is
// not parsed as JSON.
std::optional<int32_t> scan_streaming_config_value(const std::string& text, const char* key);

// Fills every field by scan_streaming_config_value, in declaration order, applies the
// max_seq_len default and checks every value the model sizes buffers or indexes from.
// Returns what is wrong in words ("depth is 0, must be from 1 to 256"), or an empty text.
std::string scan_streaming_config(const std::string& text, QuillvaneStreamingConfig& config);

}  // namespace quillvane

#endif  // QUILLVANE_QUILLVANE_STREAMING_CONFIG_H
