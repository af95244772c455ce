// Decodes the first audio track of anything FFmpeg reads (audio or video files, standard
// input, pipes) into mono 32-bit float samples at a chosen rate, a piece at a time.
#ifndef QUILLVANE_CLI_MEDIA_DECODER_H
#define QUILLVANE_CLI_MEDIA_DECODER_H

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace quillvane_cli {

// Why a file could not be decoded, as a short phrase ("has no audio track").
class MediaError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class MediaDecoder {
 public:
  // Opens the file at `path`. Throws MediaError. FFmpeg's own log output is silenced.
  MediaDecoder(const std::string& path, int sampleRate);
  // Reads the open descriptor `fd` (standard input, a pipe) from where it stands: every
  // byte is read once, so the format is probed from the bytes it begins with. Closes `fd`
  // at the end when `owned`. Throws MediaError.
  MediaDecoder(int fd, bool owned, int sampleRate);
  ~MediaDecoder();
  MediaDecoder(const MediaDecoder&) = delete;
  MediaDecoder& operator=(const MediaDecoder&) = delete;

  // Appends the next decoded samples to `out`; false at the end of the track. A stop
  // request (see stop-signal.h) ends the reading, even while it waits for a pipe. Throws
  // MediaError.
  bool read(std::vector<float>& out);
  // The track's length when the container tells it.
  std::optional<double> duration() const;

 private:
  struct State;
  void open(const std::string& url, int sampleRate);
  std::unique_ptr<State> state_;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_MEDIA_DECODER_H
