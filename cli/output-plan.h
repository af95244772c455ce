// Where the transcript of each input goes, decided before anything is read or written:
// standard output, the file given with -o, or NAME.FORMAT in the directory given with -o.
// Inputs whose names collide get NAME-2.FORMAT, NAME-3.FORMAT, ... in the order given.
#ifndef QUILLVANE_CLI_OUTPUT_PLAN_H
#define QUILLVANE_CLI_OUTPUT_PLAN_H

#include <optional>
#include <string>
#include <vector>

#include "cli-options.h"

namespace quillvane_cli {

struct OutputPlan {
  // One per input, in order: the file to write, or nothing for standard output.
  std::vector<std::optional<std::string>> outputs;
  // A directory that -o named with a trailing slash and that does not exist yet.
  std::optional<std::string> directoryToCreate;

  // Throws UsageError: -o names a file but there are several inputs, an output is an
  // input, or standard input is named twice.
  static OutputPlan make(const CliOptions& options);
};

// The name an input is known by in messages: "standard input" for "-".
std::string displayName(const std::string& input);

const char* extensionOf(OutputFormat format);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_OUTPUT_PLAN_H
