// Runs quillvane-transcribe as a child process with its output captured in files.
#ifndef QUILLVANE_TESTS_CLI_TOOL_RUNNER_H
#define QUILLVANE_TESTS_CLI_TOOL_RUNNER_H

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quillvane_test {

struct ToolResult {
  int status = -1;  // exit status, or 128 + signal number
  std::string out;  // standard output
  std::string err;  // standard error
  std::vector<std::string> errLines() const;
};

class ToolRunner {
 public:
  // `environment` entries replace variables of this process's environment; an empty
  // optional removes one.
  using Environment = std::map<std::string, std::optional<std::string>>;

  explicit ToolRunner(std::filesystem::path workDirectory) : work_(std::move(workDirectory)) {}

  ToolResult run(const std::vector<std::string>& arguments, const Environment& environment = {});
  // Starts the tool and returns at once; finish() waits for it.
  void start(const std::vector<std::string>& arguments, const Environment& environment = {});
  // Sends a signal to the tool started by start().
  void signal(int number) const;
  ToolResult finish();
  // Runs the tool with standard error on a pseudo-terminal; returns what the terminal
  // showed and the exit status.
  ToolResult runWithTerminal(const std::vector<std::string>& arguments);

 private:
  pid_t spawn(const std::vector<std::string>& arguments, const Environment& environment, int stderrFd);
  // Where the latest run's "out" or "err" stream is captured.
  std::filesystem::path capturePath(const std::string& stream) const;

  std::filesystem::path work_;
  pid_t pid_ = -1;
  int runs_ = 0;
};

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_CLI_TOOL_RUNNER_H
