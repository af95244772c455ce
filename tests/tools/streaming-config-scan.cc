// Prints what the engine reads from a streaming_config.json given on standard input: one
// "key value" line per field of the configuration, then "valid 1" or "valid 0" (with the
// engine's complaint on standard error). Lets the model kit's Python tests check their files
// against the engine's own scanner.
#include <iostream>
#include <iterator>
#include <string>

#include "core/quillvane-streaming-config.h"

int main() {
  const std::string text{std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>()};
  quillvane::QuillvaneStreamingConfig c;
  const std::string problem = quillvane::scan_streaming_config(text, c);
  if (!problem.empty()) std::cerr << problem << '\n';
  const bool valid = problem.empty();
  const std::pair<const char*, int32_t> fields[] = {{"encoder_dim", c.encoder_dim},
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
  for (const auto& [key, value] : fields) std::cout << key << ' ' << value << '\n';
  std::cout << "valid " << (valid ? 1 : 0) << '\n';
  return 0;
}
