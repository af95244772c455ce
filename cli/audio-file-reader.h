// Reads an input file of quillvane-transcribe into mono float samples: WAV files with the
// binding's reader, everything else (and WAV encodings that reader does not take) with
// FFmpeg. Every failure becomes one short phrase for a one-line message.
#ifndef QUILLVANE_CLI_AUDIO_FILE_READER_H
#define QUILLVANE_CLI_AUDIO_FILE_READER_H

#include <stdexcept>
#include <string>
#include <vector>

namespace quillvane_cli {

struct DecodedAudio {
  std::vector<float> samples;  // mono
  int sampleRate = 0;

  double seconds() const { return sampleRate > 0 ? static_cast<double>(samples.size()) / sampleRate : 0; }
};

class AudioFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Throws AudioFileError ("no such file", "the file is empty", "truncated WAV file: ...").
// A file without any samples is an error too.
DecodedAudio readAudioFile(const std::string& path);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_AUDIO_FILE_READER_H
