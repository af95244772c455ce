// Writes transcribed lines as plain text, SubRip captions or JSON. Text and captions are
// written line by line as lines complete; JSON is written when a source ends. Several
// sources on one output are separated by "==> NAME <==" headers (text, captions) or form
// a JSON array (empty when no source completed). Times are rounded to the millisecond in
// every format.
#ifndef QUILLVANE_CLI_TRANSCRIPT_WRITER_H
#define QUILLVANE_CLI_TRANSCRIPT_WRITER_H

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cli-options.h"

namespace quillvane_cli {

struct OutputLine {
  uint64_t id = 0;
  double start = 0;     // seconds from the start of the source
  double duration = 0;  // seconds
  std::string text;     // without surrounding blanks
  std::optional<uint32_t> speakerIndex;
};

class TranscriptWriter {
 public:
  // `sources` is how many sources will share this output.
  TranscriptWriter(std::ostream& out, OutputFormat format, size_t sources);

  void beginSource(const std::string& name);
  void addLine(const OutputLine& line);
  void endSource(double seconds);
  // Closes what several sources share (the JSON array). Call once at the end, also when
  // sources failed.
  void finish();

 private:
  void writeText(const OutputLine& line);
  void writeCaption(const OutputLine& line);
  void writeJson(double seconds);

  std::ostream& out_;
  const OutputFormat format_;
  const size_t sources_;
  size_t begun_ = 0;
  std::string name_;
  int cue_ = 0;
  size_t jsonWritten_ = 0;
  std::vector<OutputLine> lines_;
};

// "Speaker 1" for index 0.
std::string speakerLabel(uint32_t speakerIndex);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_TRANSCRIPT_WRITER_H
