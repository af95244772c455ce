// Transcribes decoded audio with a loaded transcriber: streamed in short blocks as live
// audio would arrive (the default), or in one batch call.
#ifndef QUILLVANE_CLI_FILE_TRANSCRIBER_H
#define QUILLVANE_CLI_FILE_TRANSCRIBER_H

#include <functional>
#include <string>

#include "audio-file-reader.h"
#include "binding/transcriber.h"
#include "binding/transcript-line.h"
#include "transcript-writer.h"

namespace quillvane_cli {

class FileTranscriber {
 public:
  using LineObserver = std::function<void(const OutputLine&)>;

  // `observer`, when given, sees every line the writer gets.
  FileTranscriber(QuillvaneVoice::Transcriber& transcriber, bool batch, bool progress, LineObserver observer = {});

  // Writes the lines of one source to `writer` as they complete (between beginSource and
  // endSource). Throws std::exception with the engine's message on failure.
  void transcribe(const std::string& name, const DecodedAudio& audio, TranscriptWriter& writer);

 private:
  void stream(const std::string& name, const DecodedAudio& audio, TranscriptWriter& writer);
  void batch(const DecodedAudio& audio, TranscriptWriter& writer);
  void deliver(const OutputLine& line, TranscriptWriter& writer);

  QuillvaneVoice::Transcriber& transcriber_;
  const bool batch_;
  const bool progress_;
  const LineObserver observer_;
};

// The line as written: text without surrounding blanks, the speaker when known.
OutputLine outputLineFrom(const QuillvaneVoice::TranscriptLine& line);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_FILE_TRANSCRIBER_H
