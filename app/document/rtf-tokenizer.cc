/*
 * Cuts the input into tokens on demand, moving one position forward and keeping no other state.
 * Text and words are normally views into the input, so the input must outlive them. Group nesting
 * is left to the caller, as is calling skipBytes() straight after a \binN word, before the next
 * token is read.
 */
#include "app/document/rtf-tokenizer.h"

#include <algorithm>

namespace quillvane::app {
namespace {

bool isLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

int hexValue(char c) {
  if (isDigit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

RtfToken tokenOf(RtfToken::Kind kind) {
  RtfToken token;
  token.kind = kind;
  return token;
}

}  // namespace

RtfToken RtfTokenizer::next() {
  // Line breaks in the source carry no meaning outside control words.
  while (pos_ < input_.size() && (input_[pos_] == '\n' || input_[pos_] == '\r')) ++pos_;
  if (pos_ >= input_.size()) return RtfToken{};
  const char c = input_[pos_];
  if (c == '{') {
    ++pos_;
    return tokenOf(RtfToken::Kind::groupStart);
  }
  if (c == '}') {
    ++pos_;
    return tokenOf(RtfToken::Kind::groupEnd);
  }
  if (c == '\\') return readControl();
  const std::size_t start = pos_;
  while (pos_ < input_.size() && input_[pos_] != '\\' && input_[pos_] != '{' && input_[pos_] != '}' &&
         input_[pos_] != '\n' && input_[pos_] != '\r') {
    ++pos_;
  }
  RtfToken token = tokenOf(RtfToken::Kind::text);
  token.text = input_.substr(start, pos_ - start);
  return token;
}

RtfToken RtfTokenizer::readControl() {
  ++pos_;  // the backslash
  // A lone backslash at the end of the input counts as the end.
  if (pos_ >= input_.size()) return RtfToken{};
  const char c = input_[pos_];
  if (!isLetter(c)) {
    // Without two hex digits after it, the quote becomes an ordinary control symbol and what
    // follows is read as text.
    if (c == '\'' && pos_ + 2 < input_.size() && hexValue(input_[pos_ + 1]) >= 0 && hexValue(input_[pos_ + 2]) >= 0) {
      RtfToken token = tokenOf(RtfToken::Kind::hexByte);
      token.byte = static_cast<unsigned char>(hexValue(input_[pos_ + 1]) * 16 + hexValue(input_[pos_ + 2]));
      pos_ += 3;
      return token;
    }
    RtfToken token = tokenOf(RtfToken::Kind::controlSymbol);
    token.word = input_.substr(pos_, 1);
    // CR, LF and CRLF after a backslash all yield "\n"; a CRLF pair is consumed as one.
    if (c == '\r') token.word = "\n";
    ++pos_;
    if (c == '\r' && pos_ < input_.size() && input_[pos_] == '\n') ++pos_;
    return token;
  }
  const std::size_t start = pos_;
  while (pos_ < input_.size() && isLetter(input_[pos_])) ++pos_;
  RtfToken token = tokenOf(RtfToken::Kind::controlWord);
  token.word = input_.substr(start, pos_ - start);
  bool negative = false;
  // A minus sign belongs to the word only when a digit follows; otherwise it starts the next text.
  if (pos_ + 1 < input_.size() && input_[pos_] == '-' && isDigit(input_[pos_ + 1])) {
    negative = true;
    ++pos_;
  }
  if (pos_ < input_.size() && isDigit(input_[pos_])) {
    std::int64_t value = 0;
    while (pos_ < input_.size() && isDigit(input_[pos_])) {
      // Saturates at each digit, so a long number cannot overflow, and the negated value still
      // fits 32 bits.
      value = std::min<std::int64_t>(value * 10 + (input_[pos_] - '0'), INT32_MAX);
      ++pos_;
    }
    token.parameter = static_cast<std::int32_t>(negative ? -value : value);
  }
  if (pos_ < input_.size() && input_[pos_] == ' ') ++pos_;  // the delimiter belongs to the word
  return token;
}

// For \bin3 {}}x the position is just after the delimiting space, so skipping 3 bytes makes "x"
// the next token.
void RtfTokenizer::skipBytes(std::int64_t count) {
  if (count <= 0) return;
  const auto remaining = static_cast<std::int64_t>(input_.size() - pos_);
  pos_ += static_cast<std::size_t>(std::min(count, remaining));
}

}  // namespace quillvane::app
