/*
 * Starts the tool as a child process and collects its exit status and output. run() is start()
 * followed by finish(), while startWithTerminal() puts standard error on a pseudo-terminal whose
 * text readTerminal() gathers until the tool closes it. A runner follows one child at a time
 * through `pid_`, and `runs_` numbers the capture files, so finish() has to come before the next
 * start.
 */
#include "tests/cli/tool-runner.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>

#include "tests/binding/child-process.h"
#include "tests/cli/transcribe-test-support.h"

namespace quillvane_test {
namespace {

// The tool under test: the one installed into a prefix when QUILLVANE_TRANSCRIBE_UNDER_TEST
// names it, the build tree's otherwise.
std::string toolPath() {
  const char* installed = std::getenv("QUILLVANE_TRANSCRIBE_UNDER_TEST");
  return installed && *installed ? installed : QUILLVANE_TRANSCRIBE_PATH;
}

// Follows the shell's convention: a tool killed by SIGINT, signal 2, gives 130. Tests can thus
// tell a crash from an ordinary failure status.
int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

// Long enough for any run of the tool in these tests; only a hung tool reaches it.
constexpr int kTerminalTimeoutMs = 120000;

}  // namespace

std::vector<std::string> ToolResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

ToolRunner::~ToolRunner() {
  if (terminal_ >= 0) close(terminal_);
}

std::filesystem::path ToolRunner::capturePath(const std::string& stream) const {
  return work_ / ("tool-" + stream + "-" + std::to_string(runs_));
}

pid_t ToolRunner::spawn(const std::vector<std::string>& arguments, const Environment& environment, int stderrFd,
                        const ToolIo& io) {
  // Must come before capturePath() is called, because the number is part of the file names.
  // finish() later rebuilds the same names from the unchanged counter.
  ++runs_;
  std::vector<std::pair<std::string, const char*>> changes;
  // The pointers borrow from `environment`, which outlives the spawn below. A null pointer marks a
  // variable to be removed.
  for (const auto& [name, value] : environment) changes.emplace_back(name, value ? value->c_str() : nullptr);
  stdoutPath_ = io.stdoutPath;
  ChildIo childIo{io.stdoutPath.empty() ? capturePath("out").string() : io.stdoutPath, capturePath("err").string(),
                  stderrFd};
  childIo.stdinPath = io.stdinPath;
  childIo.closeStdout = io.closeStdout;
  return spawnChild(toolPath(), arguments, environmentWith(changes), childIo);
}

ToolResult ToolRunner::run(const std::vector<std::string>& arguments, const Environment& environment,
                           const ToolIo& io) {
  start(arguments, environment, io);
  return finish();
}

void ToolRunner::start(const std::vector<std::string>& arguments, const Environment& environment, const ToolIo& io) {
  pid_ = spawn(arguments, environment, -1, io);
}

void ToolRunner::startWithTerminal(const std::vector<std::string>& arguments, const ToolIo& io) {
  int slave = -1;
  terminalText_.clear();
  if (openpty(&terminal_, &slave, nullptr, nullptr, nullptr) != 0) return;
  pid_ = spawn(arguments, {}, slave, io);
  // The child has its own copy. If this one stayed open, the terminal would not report its end
  // when the tool exits, and readTerminal() would sit out its whole timeout.
  close(slave);
}

bool ToolRunner::readTerminal() {
  if (terminal_ < 0) return false;
  pollfd p{terminal_, POLLIN, 0};
  if (poll(&p, 1, kTerminalTimeoutMs) <= 0) return false;
  char buffer[4096];
  const ssize_t n = read(terminal_, buffer, sizeof buffer);
  if (n <= 0) return false;  // EIO once the tool has exited and closed the terminal
  terminalText_.append(buffer, static_cast<size_t>(n));
  return true;
}

bool ToolRunner::waitForTerminal(const std::function<bool(const std::string&)>& shown) {
  while (!shown(terminalText_)) {
    if (!readTerminal()) return false;
  }
  return true;
}

void ToolRunner::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

ToolResult ToolRunner::finish() {
  ToolResult result;
  if (pid_ <= 0) return result;
  if (terminal_ >= 0) {
    // Drained before waitpid(): a tool blocked on a full terminal buffer could never exit.
    while (readTerminal()) {
    }
    close(terminal_);
    terminal_ = -1;
  }
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result.status = exitStatus(status);
  if (stdoutPath_.empty()) result.out = readText(capturePath("out"));
  result.err = terminalText_.empty() ? readText(capturePath("err")) : terminalText_;
  terminalText_.clear();
  return result;
}

ToolResult ToolRunner::runWithTerminal(const std::vector<std::string>& arguments) {
  startWithTerminal(arguments);
  return finish();
}

}  // namespace quillvane_test
