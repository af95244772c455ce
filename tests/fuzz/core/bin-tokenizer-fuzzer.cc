// Fuzzes reading a tokenizer vocabulary from memory and turning ids into text. The records
// read must write back into a vocabulary that reads the same, and any id, in range or not,
// must give text or one of the documented errors.
#include <cstdint>
#include <stdexcept>
#include <string>

#include "core/bin-tokenizer.h"
#include "tests/fuzz/fuzz-target.h"

namespace quillvane::fuzz {
namespace {

constexpr const char* kSpaceMarker = "\xE2\x96\x81";  // U+2581, as the models write it

std::string record(const std::string& token) {
  std::string out;
  if (token.size() < 128) {
    out += static_cast<char>(token.size());
  } else {
    out += static_cast<char>(128 + token.size() % 128);
    out += static_cast<char>(token.size() / 128);
  }
  return out + token;
}

std::string vocabulary(const BinTokenizer& tokenizer) {
  std::string bytes;
  for (size_t id = 0; id < tokenizer.vocab_size(); ++id) {
    const auto& token = tokenizer.token_bytes(id);
    bytes += record(std::string(token.begin(), token.end()));
  }
  return bytes;
}

}  // namespace

std::vector<std::string> seeds() {
  const std::string marker = kSpaceMarker;
  return {record("<|endoftext|>") + record(marker + "Hello") + record(",") + record(marker + "world") + record(""),
          record(std::string(300, 'x')) + record("a"), std::string("\x85", 1),
          std::string("\x03"
                      "ab",
                      3)};
}

void fuzzOne(std::string_view input) {
  const auto* data = reinterpret_cast<const uint8_t*>(input.data());
  try {
    const BinTokenizer tokenizer(data, input.size(), kSpaceMarker);
    const std::string written = vocabulary(tokenizer);
    const BinTokenizer again(reinterpret_cast<const uint8_t*>(written.data()), written.size(), kSpaceMarker);
    check(again.vocab_size() == tokenizer.vocab_size(), "the vocabulary size changes through writing");
    for (size_t id = 0; id < tokenizer.vocab_size(); ++id) {
      check(again.token_bytes(id) == tokenizer.token_bytes(id), "a token changes through writing");
    }
    // Ids from the input itself, some in range, some not, negative ones included.
    std::vector<int64_t> ids;
    for (size_t i = 0; i + 1 < input.size() && ids.size() < 64; i += 2) {
      ids.push_back(static_cast<int8_t>(input[i]) * 256 + static_cast<uint8_t>(input[i + 1]));
    }
    for (const bool skip_special : {false, true}) {
      try {
        const std::string text = tokenizer.tokens_to_text(ids, skip_special);
        check(text.empty() || (text.front() != ' ' && text.back() != ' '), "the text is not trimmed");
      } catch (const std::out_of_range&) {
      } catch (const std::runtime_error&) {
      }
    }
  } catch (const std::runtime_error&) {
    // An empty buffer or one without a record is refused.
  }
}

}  // namespace quillvane::fuzz
