// Transcribes one input with a loaded transcriber: streamed in short blocks as live audio
// would arrive (the default), or in one batch call. Reading and transcribing go together,
// so that a pipe is transcribed as it arrives and a stop request ends both.
#ifndef QUILLVANE_CLI_FILE_TRANSCRIBER_H
#define QUILLVANE_CLI_FILE_TRANSCRIBER_H

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "audio-file-reader.h"
#include "binding/transcriber.h"
#include "binding/transcript-line.h"
#include "transcript-writer.h"

namespace quillvane_cli {

class FileTranscriber {
 public:
  using LineObserver = std::function<void(const OutputLine&)>;
  using AudioObserver = std::function<void(std::span<const float> samples, int sampleRate)>;

  // `lines`, when given, sees every line the writer gets; `audio` every piece of audio
  // transcribed.
  FileTranscriber(QuillvaneVoice::Transcriber& transcriber, bool batch, bool progress, LineObserver lines = {},
                  AudioObserver audio = {});

  // Transcribes `input`, beginning with `first` (what was read from it already), to its
  // end or until a stop is asked for; then the lines heard so far are completed. Writes the
  // lines to `writer` between beginSource and endSource and returns the seconds
  // transcribed. Speaker labels restart at "Speaker 1" for each input. Throws
  // AudioFileError for a read failure and std::runtime_error with the engine's message.
  double transcribe(const std::string& name, AudioInput& input, std::vector<float> first, TranscriptWriter& writer);

 private:
  size_t stream(const std::string& name, AudioInput& input, std::vector<float>& samples, TranscriptWriter& writer);
  size_t batch(AudioInput& input, std::vector<float>& samples, TranscriptWriter& writer);
  void deliver(OutputLine line, TranscriptWriter& writer);

  QuillvaneVoice::Transcriber& transcriber_;
  const bool batch_;
  const bool progress_;
  const LineObserver lineObserver_;
  const AudioObserver audioObserver_;
  std::vector<uint32_t> speakers_;  // engine speaker indices in the order they first spoke
};

// The line as written: text without surrounding blanks, the speaker when known.
OutputLine outputLineFrom(const QuillvaneVoice::TranscriptLine& line);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_FILE_TRANSCRIBER_H
