#include "core/bin-tokenizer.h"

#include <algorithm>

#include "core/regular-file.h"
#include "core/string-utils.h"

namespace quillvane {
namespace {

// Length of a record whose first byte is `low`, given its second byte `high`.
size_t record_length(uint8_t low, uint8_t high) {
  return low < 128 ? low : static_cast<size_t>(high) * 128 + (low - 128);
}

bool is_special(const std::vector<uint8_t>& token) {
  return token.size() >= 3 && token.front() == '<' && token.back() == '>';
}

}  // namespace

BinTokenizer::BinTokenizer(const char* path, const char* space_marker) : space_marker(space_marker) {
  const std::vector<uint8_t> bytes = read_regular_file(path, kMaxFileSize, "tokenizer file");
  read_records(bytes.data(), bytes.size());
  if (tokens.empty()) {
    throw std::runtime_error(std::string("No tokens found in tokenizer file '") + path + "'");
  }
}

BinTokenizer::BinTokenizer(const uint8_t* data, size_t size, const char* space_marker) : space_marker(space_marker) {
  if (data == nullptr || size == 0) throw std::runtime_error("Tokenizer data is nullptr or empty");
  read_records(data, size);
  if (tokens.empty()) {
    throw std::runtime_error("No tokens found in tokenizer input data of size " + std::to_string(size));
  }
}

// A buffer that ends inside a record: a record cut off in its token bytes is kept with the
// missing bytes zero, and a record whose second length byte is missing is dropped. Nothing
// past `size` is ever read.
void BinTokenizer::read_records(const uint8_t* data, size_t size) {
  size_t offset = 0;
  while (offset < size) {
    const uint8_t low = data[offset++];
    uint8_t high = 0;
    if (low >= 128) {
      if (offset >= size) break;
      high = data[offset++];
    }
    std::vector<uint8_t> token(record_length(low, high), 0);
    const size_t available = std::min(token.size(), size - offset);
    std::copy(data + offset, data + offset + available, token.begin());
    offset += available;
    tokens.push_back(std::move(token));
  }
}

void BinTokenizer::append_token(std::string& bytes, uint64_t index, int64_t id, bool skip_special) const {
  const std::vector<uint8_t>& token = tokens.at(index);
  if (token.empty()) throw std::runtime_error("Invalid token " + std::to_string(id));
  if (skip_special && is_special(token)) return;
  bytes.append(token.begin(), token.end());
}

std::string BinTokenizer::finish_text(const std::string& bytes) const {
  return trim(replace_all(bytes, space_marker, " "), " \t");
}

}  // namespace quillvane
