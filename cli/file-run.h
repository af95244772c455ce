// A run of quillvane-transcribe over input files: each input transcribed to its output, the
// outputs put in place only complete, an optional document saved, and an exit status that
// tells what happened.
#ifndef QUILLVANE_CLI_FILE_RUN_H
#define QUILLVANE_CLI_FILE_RUN_H

#include <memory>
#include <optional>
#include <string>

#include "binding/transcriber.h"
#include "cli-options.h"
#include "output-plan.h"

namespace quillvane_cli {

enum ExitStatus { kSuccess = 0, kInputFailed = 1, kUsage = 2, kNoModel = 3, kNoAudioServer = 4 };

// "quillvane-transcribe: MESSAGE" on standard error.
void report(const std::string& message);

// Whether --document may write to `path`: 0, or after reporting why not, 2 (the name lacks
// the package suffix, or documents are not built in) or 1 (something there is not an earlier
// document).
int checkDocumentTarget(const std::string& path);

class TranscriptOutput;
class TranscriptWriter;

class FileRun {
 public:
  FileRun(const CliOptions& options, std::string modelPath);
  ~FileRun();

  // The exit status: 130 after a stop request, 1 when an input or an output failed.
  int run();

 private:
  // kSuccess, kInputFailed, or a status that ends the run (no model, bad option).
  int transcribeInput(size_t index, TranscriptWriter* standardOutputWriter);
  bool loadTranscriber(int& status);

  const CliOptions& options_;
  const std::string modelPath_;
  OutputPlan plan_;
  std::unique_ptr<QuillvaneVoice::Transcriber> transcriber_;
};

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_FILE_RUN_H
