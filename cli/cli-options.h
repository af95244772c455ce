// The command line of quillvane-transcribe.
#ifndef QUILLVANE_CLI_CLI_OPTIONS_H
#define QUILLVANE_CLI_CLI_OPTIONS_H

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/binding-types.h"

namespace quillvane_cli {

enum class OutputFormat { txt, srt, json };
enum class LiveSource { none, microphone, monitor, both };

struct CliOptions {
  std::optional<std::string> modelPath;  // --model; found by lookup when absent
  QuillvaneVoice::ModelArch arch = QuillvaneVoice::ModelArch::mediumStreaming;
  OutputFormat format = OutputFormat::txt;
  std::optional<std::string> output;    // -o: a file, or a directory for several inputs
  std::optional<std::string> document;  // --document: also save a document package here
  bool batch = false;
  LiveSource live = LiveSource::none;
  std::optional<double> duration;                                // --duration seconds, live only
  std::vector<QuillvaneVoice::TranscriberOption> engineOptions;  // --option KEY=VALUE
  bool progress = true;                                          // --no-progress turns the bar off
  bool help = false;
  bool version = false;
  std::vector<std::string> files;
};

// A command line that cannot be run; the message is one line.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses argv[1..]; throws UsageError.
CliOptions parseCommandLine(const std::vector<std::string>& arguments);

// The architecture for a name such as "medium-streaming" or "mediumStreaming".
std::optional<QuillvaneVoice::ModelArch> archFromName(const std::string& name);

// The text of --help.
std::string usageText();

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_CLI_OPTIONS_H
