/*
 * Runs a program through fork and execve with its standard streams redirected, and builds the
 * environment list for it. spawnChild finishes the path search and the argument arrays before the
 * fork, because becomeChild may then make only system calls. When a file can't be opened or the
 * program can't be executed, spawnChild still returns a process id, and the child exits with
 * status 127.
 */
#include "tests/binding/child-process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

extern char** environ;

namespace quillvane_test {
namespace {

std::string resolve(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  const char* path = std::getenv("PATH");
  std::istringstream directories(path != nullptr ? path : "/usr/bin:/bin");
  for (std::string directory; std::getline(directories, directory, ':');) {
    const std::filesystem::path candidate = std::filesystem::path(directory) / program;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return program;
}

// The result points into `strings`, which must outlive it unchanged; execve finds the end of the
// array by the closing null.
std::vector<char*> pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// In the child between fork and exec: only system calls.
[[noreturn]] void becomeChild(pid_t parent, const char* path, char* const* argv, char* const* envp, const ChildIo& io) {
  // The signal comes only if the parent dies after this call; the getppid check below catches a
  // parent that died earlier.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(127);  // the parent is already gone
  const int in = open(io.stdinPath.c_str(), O_RDONLY);
  const int out = open(io.stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  int err = io.stderrFd;
  // With neither descriptor nor path, standard error shares standard output's open file and its
  // offset, so the two don't overwrite each other.
  if (err < 0) err = io.stderrPath.empty() ? out : open(io.stderrPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  if (in < 0 || out < 0 || err < 0) _exit(127);
  dup2(in, STDIN_FILENO);
  dup2(out, STDOUT_FILENO);
  dup2(err, STDERR_FILENO);
  if (io.closeStdout) close(STDOUT_FILENO);
  execve(path, argv, envp);
  _exit(127);
}

}  // namespace

pid_t spawnChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const ChildIo& io) {
  const std::string path = resolve(program);
  std::vector<std::string> argumentStrings = {program};
  argumentStrings.insert(argumentStrings.end(), arguments.begin(), arguments.end());
  std::vector<std::string> environmentStrings = environment;
  const std::vector<char*> argv = pointers(argumentStrings);
  const std::vector<char*> envp = pointers(environmentStrings);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) becomeChild(parent, path.c_str(), argv.data(), envp.data(), io);
  return pid;
}

// Inherited entries named in `changes` are dropped first, then those with a value are appended:
// {"A", "1"} and {"B", nullptr} leave one A=1 and no B.
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, const char*>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const std::string text = *entry;
    const std::string name = text.substr(0, text.find('='));
    bool changed = false;
    for (const auto& change : changes) changed |= change.first == name;
    if (!changed) out.push_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value != nullptr) out.push_back(name + "=" + value);
  }
  return out;
}

}  // namespace quillvane_test
