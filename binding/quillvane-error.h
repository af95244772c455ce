// The error thrown for every failing engine call: one of four cases, each with a message,
// and the engine's numeric code.
#ifndef QUILLVANE_VOICE_QUILLVANE_ERROR_H
#define QUILLVANE_VOICE_QUILLVANE_ERROR_H

#include <cstdint>
#include <exception>
#include <string>

namespace QuillvaneVoice {

class QuillvaneError : public std::exception {
 public:
  enum class Kind { unknown, invalidHandle, invalidArgument, custom };

  static QuillvaneError unknown(std::string message);
  static QuillvaneError invalidHandle(std::string message);
  static QuillvaneError invalidArgument(std::string message);
  static QuillvaneError custom(std::string message, int32_t code);

  // The error for a negative engine result: -1, -2 and -3 give their cases with the
  // engine's texts; any other value n gives custom("Unknown error code: n", n).
  static QuillvaneError fromResult(int32_t result);

  Kind kind() const { return kind_; }
  const std::string& message() const { return message_; }
  // -1, -2 or -3 for the first three cases, the carried code for custom.
  int32_t code() const { return code_; }
  // The message: the error has no other text.
  const char* what() const noexcept override { return message_.c_str(); }

  bool operator==(const QuillvaneError& other) const {
    return kind_ == other.kind_ && message_ == other.message_ && code_ == other.code_;
  }

 private:
  QuillvaneError(Kind kind, std::string message, int32_t code);

  Kind kind_;
  std::string message_;
  int32_t code_;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_QUILLVANE_ERROR_H
