// Turns token ids back into text using the vocabulary of a "tokenizer.bin" file: a plain
// concatenation of records, one per token id in order, each a length (one byte below 128,
// or two bytes as a little-endian base-128 number) followed by the token's bytes.
#ifndef QUILLVANE_BIN_TOKENIZER_H
#define QUILLVANE_BIN_TOKENIZER_H

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

namespace quillvane {

class BinTokenizer {
 public:
  static constexpr size_t kMaxFileSize = 64u << 20;  // far above any vocabulary's size

  // Reads the file at `path`; throws std::runtime_error when it cannot be opened, is not
  // a regular file, is larger than kMaxFileSize or holds no record.
  BinTokenizer(const char* path, const char* space_marker);
  // Reads the same format from a buffer, which is not kept.
  BinTokenizer(const uint8_t* data, size_t size, const char* space_marker);

  // Joins the tokens' bytes, turns each space marker into a space and trims blanks and
  // tabs. With skip_special, tokens of the form "<...>" (3 bytes or more) are left out.
  // Throws std::out_of_range for an id outside the vocabulary and std::runtime_error
  // "Invalid token <id>" for an empty entry.
  template <typename Id>
  std::string tokens_to_text(const std::vector<Id>& ids, bool skip_special) const {
    static_assert(std::is_integral_v<Id>);
    std::string bytes;
    for (const Id id : ids) append_token(bytes, static_cast<uint64_t>(id), static_cast<int64_t>(id), skip_special);
    return finish_text(bytes);
  }

  size_t vocab_size() const { return tokens.size(); }
  const std::vector<uint8_t>& token_bytes(size_t id) const { return tokens.at(id); }

 private:
  void read_records(const uint8_t* data, size_t size);
  void append_token(std::string& bytes, uint64_t index, int64_t id, bool skip_special) const;
  std::string finish_text(const std::string& bytes) const;

  std::vector<std::vector<uint8_t>> tokens;
  const char* space_marker;
};

}  // namespace quillvane

#endif  // QUILLVANE_BIN_TOKENIZER_H
