// Runs quillvane-transcribe as a child process with its output captured in files.
#ifndef QUILLVANE_TESTS_CLI_TOOL_RUNNER_H
#define QUILLVANE_TESTS_CLI_TOOL_RUNNER_H

#include <sys/types.h>

#include <filesystem>
#include <functional>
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

// Where the tool's standard streams go, when not the defaults (input from /dev/null,
// output captured).
struct ToolIo {
  std::string stdinPath = "/dev/null";
  std::string stdoutPath;  // empty: captured into ToolResult::out
  bool closeStdout = false;
};

class ToolRunner {
 public:
  // `environment` entries replace variables of this process's environment; an empty
  // optional removes one.
  using Environment = std::map<std::string, std::optional<std::string>>;

  explicit ToolRunner(std::filesystem::path workDirectory) : work_(std::move(workDirectory)) {}
  ~ToolRunner();

  ToolResult run(const std::vector<std::string>& arguments, const Environment& environment = {}, const ToolIo& io = {});
  // Starts the tool and returns at once; finish() waits for it.
  void start(const std::vector<std::string>& arguments, const Environment& environment = {}, const ToolIo& io = {});
  // Starts the tool with standard error on a pseudo-terminal, read by waitForTerminal()
  // and finish(). A named pipe as standard input is opened by the caller after this.
  void startWithTerminal(const std::vector<std::string>& arguments, const ToolIo& io = {});
  // Reads the terminal until `shown` accepts what it has shown so far; false when the tool
  // ends first.
  bool waitForTerminal(const std::function<bool(const std::string&)>& shown);
  // Sends a signal to the tool started by start().
  void signal(int number) const;
  ToolResult finish();
  // Runs the tool with standard error on a pseudo-terminal; returns what the terminal
  // showed and the exit status.
  ToolResult runWithTerminal(const std::vector<std::string>& arguments);

 private:
  pid_t spawn(const std::vector<std::string>& arguments, const Environment& environment, int stderrFd,
              const ToolIo& io);
  // Where the latest run's "out" or "err" stream is captured.
  std::filesystem::path capturePath(const std::string& stream) const;
  // Appends what the terminal shows to `terminal_`; false once the tool has closed it.
  bool readTerminal();

  std::filesystem::path work_;
  pid_t pid_ = -1;
  int runs_ = 0;
  int terminal_ = -1;  // the pseudo-terminal's master side while a tool runs on it
  std::string terminalText_;
  std::string stdoutPath_;  // the latest run's standard output when not captured
};

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_CLI_TOOL_RUNNER_H
