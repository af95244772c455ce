// Builds a transcript document from one transcribed input, as the application would from an
// imported file: the input's audio becomes a recording block (48 kHz, on the system channel,
// with silence of the same length on the microphone channel), each line a document line,
// and the text is rendered with speaker headings. Saved as a package that the application
// opens.
//
// The audio is kept once: appended as it is transcribed, converted to 48 kHz piece by piece
// when it comes at another rate, and the silence costs next to no memory.
#ifndef QUILLVANE_CLI_DOCUMENT_RECORDER_H
#define QUILLVANE_CLI_DOCUMENT_RECORDER_H

#include <memory>
#include <span>
#include <string>

#include "app/document/timestamp.h"
#include "app/document/transcript-document.h"
#include "mono-resampler.h"
#include "transcript-writer.h"

namespace quillvane_cli {

class DocumentRecorder {
 public:
  // The document package's sample rate, the rate to decode at for it.
  static constexpr int kSampleRate = 48000;

  DocumentRecorder();

  // Throws DocumentError (fileWriteUnknown) when something exists at `path` that is not an
  // earlier document: a package with the package name suffix and a "transcript.json" that
  // reads as document data. Only such a document may be replaced.
  static void checkReplaceable(const std::string& path);

  // The next piece of the input's audio. Throws MediaError when it cannot be converted.
  void addAudio(std::span<const float> samples, int sampleRate);
  // A completed line, timed from the start of the input.
  void addLine(const OutputLine& line);
  // Writes the package; the session ends with the audio (never before the last line).
  // Throws DocumentError, or MediaError from the last conversion.
  void save(const std::string& path);

 private:
  quillvane::app::TranscriptDocument document_;
  quillvane::app::Timestamp start_ = 0;
  quillvane::app::Timestamp lastLineEnd_ = 0;
  std::unique_ptr<MonoResampler> resampler_;
  int resamplerRate_ = 0;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_DOCUMENT_RECORDER_H
