#include "tests/cli/tool-runner.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "tests/binding/child-process.h"
#include "tests/cli/transcribe-test-support.h"

namespace quillvane_test {
namespace {

int exitStatus(int waitStatus) {
  if (WIFEXITED(waitStatus)) return WEXITSTATUS(waitStatus);
  if (WIFSIGNALED(waitStatus)) return 128 + WTERMSIG(waitStatus);
  return -1;
}

}  // namespace

std::vector<std::string> ToolResult::errLines() const {
  std::vector<std::string> lines;
  std::istringstream in(err);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::filesystem::path ToolRunner::capturePath(const std::string& stream) const {
  return work_ / ("tool-" + stream + "-" + std::to_string(runs_));
}

pid_t ToolRunner::spawn(const std::vector<std::string>& arguments, const Environment& environment, int stderrFd) {
  ++runs_;
  std::vector<std::pair<std::string, const char*>> changes;
  for (const auto& [name, value] : environment) changes.emplace_back(name, value ? value->c_str() : nullptr);
  const ChildIo io{capturePath("out").string(), capturePath("err").string(), stderrFd};
  return spawnChild(QUILLVANE_TRANSCRIBE_PATH, arguments, environmentWith(changes), io);
}

ToolResult ToolRunner::run(const std::vector<std::string>& arguments, const Environment& environment) {
  start(arguments, environment);
  return finish();
}

void ToolRunner::start(const std::vector<std::string>& arguments, const Environment& environment) {
  pid_ = spawn(arguments, environment, -1);
}

void ToolRunner::signal(int number) const {
  if (pid_ > 0) kill(pid_, number);
}

ToolResult ToolRunner::finish() {
  ToolResult result;
  if (pid_ <= 0) return result;
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  result.status = exitStatus(status);
  result.out = readText(capturePath("out"));
  result.err = readText(capturePath("err"));
  return result;
}

ToolResult ToolRunner::runWithTerminal(const std::vector<std::string>& arguments) {
  ToolResult result;
  int master = -1;
  int slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return result;
  const pid_t pid = spawn(arguments, {}, slave);
  close(slave);
  char buffer[4096];
  for (;;) {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 120000) <= 0) break;
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;  // EIO once the tool has exited and closed the terminal
    result.err.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  if (pid > 0) waitpid(pid, &status, 0);
  result.status = exitStatus(status);
  result.out = readText(capturePath("out"));
  return result;
}

}  // namespace quillvane_test
