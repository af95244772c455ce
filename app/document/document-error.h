// Failures of reading, writing and exporting documents, with the file error they map to.
#pragma once

#include <stdexcept>
#include <string>

namespace quillvane::app {

class DocumentError : public std::runtime_error {
 public:
  enum class Code {
    fileReadNoSuchFile,   // there is nothing at the given location
    fileReadUnknown,      // the file exists but could not be read
    fileReadCorruptFile,  // the file is not a readable document (or WAV)
    fileWriteUnknown,     // the document or export could not be written
  };

  DocumentError(Code code, const std::string& message);

  Code code() const { return code_; }

 private:
  Code code_;
};

}  // namespace quillvane::app
