/*
 * Turns the command line into one destination per input and rejects combinations that cannot work,
 * touching the file system only to look. The -o value is classed as absent, a directory or a
 * single file; the planned names are then compared with the inputs, so a clash is found before any
 * work is done.
 */
#include "output-plan.h"

#include <algorithm>
#include <filesystem>
#include <set>

namespace quillvane_cli {
namespace {

namespace fs = std::filesystem;

bool isDirectory(const std::string& path) {
  std::error_code error;
  return fs::is_directory(path, error);
}

// Whether two names reach the same file (existing or not).
bool sameFile(const std::string& a, const std::string& b) {
  std::error_code error;
  // Catches links to one existing file. It fails when either name does not exist, so the resolved
  // paths are compared next; a path that cannot be resolved counts as different.
  if (fs::equivalent(a, b, error)) return true;
  const fs::path first = fs::weakly_canonical(a, error);
  if (error) return false;
  const fs::path second = fs::weakly_canonical(b, error);
  return !error && first == second;
}

// NAME.FORMAT for each input, NAME-2.FORMAT, NAME-3.FORMAT... for later ones whose name is
// taken.
std::vector<std::string> namesInDirectory(const std::vector<std::string>& inputs, OutputFormat format) {
  std::vector<std::string> names;
  std::set<std::string> taken;
  for (const std::string& input : inputs) {
    const std::string stem = input == "-" ? "stdin" : fs::path(input).stem().string();
    std::string name = stem + extensionOf(format);
    // Counting restarts at 2 for each input and tests the whole name: a/talk.wav, b/talk.wav and
    // talk-2.wav become talk.srt, talk-2.srt and talk-2-2.srt.
    for (int n = 2; taken.count(name) > 0; ++n) name = stem + "-" + std::to_string(n) + extensionOf(format);
    taken.insert(name);
    names.push_back(name);
  }
  return names;
}

}  // namespace

const char* extensionOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::srt:
      return ".srt";
    case OutputFormat::json:
      return ".json";
    case OutputFormat::txt:
      break;
  }
  return ".txt";
}

std::string displayName(const std::string& input) { return input == "-" ? "standard input" : input; }

OutputPlan OutputPlan::make(const CliOptions& options) {
  const std::vector<std::string>& inputs = options.files;
  if (std::count(inputs.begin(), inputs.end(), "-") > 1) throw UsageError("standard input (-) can be read only once");
  OutputPlan plan;
  if (!options.output) {
    // Returning here keeps empty entries away from the check below, which dereferences each one.
    plan.outputs.assign(inputs.size(), std::nullopt);
    return plan;
  }
  const std::string& output = *options.output;
  const bool namesDirectory = !output.empty() && output.back() == '/';
  if (isDirectory(output) || namesDirectory) {
    if (!isDirectory(output)) plan.directoryToCreate = output;
    for (const std::string& name : namesInDirectory(inputs, options.format)) {
      plan.outputs.emplace_back((fs::path(output) / name).string());
    }
  } else if (inputs.size() > 1) {
    throw UsageError("-o " + output + " names a file, but there are " + std::to_string(inputs.size()) +
                     " inputs: give a directory (an existing one, or a name ending in /)");
  } else {
    plan.outputs.emplace_back(output);
  }
  for (const std::optional<std::string>& planned : plan.outputs) {
    // Each output is held against all the inputs, not just its own, since in a shared directory it
    // may be another input's file.
    for (const std::string& input : inputs) {
      if (input != "-" && sameFile(*planned, input)) {
        throw UsageError("the output " + *planned + " is the input " + input + "; it would be overwritten");
      }
    }
  }
  return plan;
}

}  // namespace quillvane_cli
