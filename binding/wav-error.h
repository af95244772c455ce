// Why loadWAVFile refused a file.
#ifndef QUILLVANE_VOICE_WAV_ERROR_H
#define QUILLVANE_VOICE_WAV_ERROR_H

#include <exception>
#include <string>

namespace QuillvaneVoice {

class WAVError : public std::exception {
 public:
  enum class Kind {
    fileNotFound,         // no file at the path (path())
    unsupportedFormat,    // the format chunk's audio format is not 1, integer PCM (value())
    unsupportedBitDepth,  // bits per sample other than 16, 24 or 32 (value())
    invalidRIFF,          // shorter than 4 bytes, or not starting with RIFF
    invalidWAVE,          // shorter than 12 bytes, or no WAVE at bytes 8 to 11
    noFmtChunk,           // no usable format chunk
    noDataChunk,          // no data chunk, or one that runs past the end of the file
  };

  static WAVError fileNotFound(std::string path);
  static WAVError unsupportedFormat(int format);
  static WAVError unsupportedBitDepth(int bits);
  static WAVError invalidRIFF();
  static WAVError invalidWAVE();
  static WAVError noFmtChunk();
  static WAVError noDataChunk();

  Kind kind() const { return kind_; }
  const std::string& path() const { return path_; }
  int value() const { return value_; }
  const char* what() const noexcept override { return description_.c_str(); }

  bool operator==(const WAVError& other) const {
    return kind_ == other.kind_ && path_ == other.path_ && value_ == other.value_;
  }

 private:
  WAVError(Kind kind, std::string path, int value);

  Kind kind_;
  std::string path_;
  int value_;
  std::string description_;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_WAV_ERROR_H
