// An input of quillvane-transcribe read as mono float samples, a piece at a time: WAV files
// with the binding's reader; other media, WAV files that reader refuses (a truncated
// recording, a header streamed with unknown sizes), standard input ("-") and pipes with
// FFmpeg. Every failure becomes one short phrase for a one-line message.
#ifndef QUILLVANE_CLI_AUDIO_FILE_READER_H
#define QUILLVANE_CLI_AUDIO_FILE_READER_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "media-decoder.h"

namespace quillvane_cli {

class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class AudioInput {
 public:
  // Opens `path` ("-": standard input). FFmpeg decodes at `decodedRate`; a WAV file that
  // the binding's reader takes keeps its own rate. Throws AudioFileError ("no such file",
  // "the file is empty", "not an audio or video file", ...).
  AudioInput(const std::string& path, int decodedRate);
  ~AudioInput();

  int sampleRate() const { return sampleRate_; }
  // The input's length, when it is known beforehand (files, not pipes).
  std::optional<double> totalSeconds() const;
  // Appends the next samples to `out`; false at the end, or once a stop is asked for.
  // Throws AudioFileError.
  bool read(std::vector<float>& out);

 private:
  bool openWav(const std::string& path, int decodedRate);

  std::vector<float> wav_;  // the samples of a WAV file read whole
  size_t wavRead_ = 0;
  std::unique_ptr<MediaDecoder> media_;
  int sampleRate_ = 0;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_AUDIO_FILE_READER_H
