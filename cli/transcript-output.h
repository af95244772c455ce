// Where one transcript goes: standard output, written as lines complete, or a file that
// only ever holds a complete transcript.
//
// A regular file (or a new name) is written to a temporary file beside it, created at once
// so that an unwritable place fails before any work, and renamed over it by commit(): until
// then an existing file keeps its bytes, and without a commit nothing is left behind. Any
// other kind of file (a named pipe, a device) is opened and written by commit().
#ifndef QUILLVANE_CLI_TRANSCRIPT_OUTPUT_H
#define QUILLVANE_CLI_TRANSCRIPT_OUTPUT_H

#include <memory>
#include <optional>
#include <ostream>
#include <sstream>
#include <stdexcept>
#include <string>

#include "descriptor-buffer.h"

namespace quillvane_cli {

// "cannot write PATH: reason" (the reason from strerror).
class OutputError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class TranscriptOutput {
 public:
  // Standard output.
  TranscriptOutput();
  // The file at `path`; throws OutputError.
  explicit TranscriptOutput(std::string path);
  ~TranscriptOutput();
  TranscriptOutput(const TranscriptOutput&) = delete;
  TranscriptOutput& operator=(const TranscriptOutput&) = delete;

  std::ostream& stream() { return *stream_; }
  // Whether a write has failed already (standard output), so that the run can stop early.
  bool failed() const { return buffer_.error() != 0; }
  // Writes everything out (a file: to disk, then into place). Throws OutputError.
  void commit();

 private:
  [[noreturn]] void fail(int error) const;
  void commitFile();
  void commitToSpecialFile();

  std::optional<std::string> path_;  // empty: standard output
  std::string temporary_;            // the temporary file of a regular file, until committed
  int fd_ = -1;                      // the temporary file's descriptor
  DescriptorBuffer buffer_;
  std::ostringstream held_;  // a special file's contents until commit
  std::unique_ptr<std::ostream> stream_;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_TRANSCRIPT_OUTPUT_H
