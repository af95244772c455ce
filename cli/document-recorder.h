// Builds a transcript document from one transcribed file, as the application would from an
// imported file: the file's audio becomes a recording block (48 kHz, on the system channel,
// with silence on the microphone channel), each line a document line, and the text is
// rendered with speaker headings. Saved as a package that the application opens.
#ifndef QUILLVANE_CLI_DOCUMENT_RECORDER_H
#define QUILLVANE_CLI_DOCUMENT_RECORDER_H

#include <string>

#include "app/document/timestamp.h"
#include "app/document/transcript-document.h"
#include "audio-file-reader.h"
#include "transcript-writer.h"

namespace quillvane_cli {

class DocumentRecorder {
 public:
  // Throws MediaError when the audio cannot be converted to 48 kHz.
  explicit DocumentRecorder(const DecodedAudio& audio);

  // A completed line, timed from the start of the file.
  void addLine(const OutputLine& line);
  // Writes the package; throws quillvane::app::DocumentError.
  void save(const std::string& path);

 private:
  quillvane::app::TranscriptDocument document_;
  quillvane::app::Timestamp start_ = 0;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_DOCUMENT_RECORDER_H
