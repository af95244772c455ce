// Starts helper processes for tests (an audio server, the tool under test) tied to the
// test process: they are killed when the test process ends, even when it dies without
// running its destructors.
#ifndef QUILLVANE_TESTS_BINDING_CHILD_PROCESS_H
#define QUILLVANE_TESTS_BINDING_CHILD_PROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace quillvane_test {

struct ChildIo {
  std::string stdoutPath;               // created or truncated
  std::string stderrPath;               // created or truncated; empty: same as standard output
  int stderrFd = -1;                    // used instead of stderrPath when not negative
  std::string stdinPath = "/dev/null";  // opened for reading (a named pipe blocks until written)
  bool closeStdout = false;             // the program starts with standard output closed
};

// Runs `program` (looked up in PATH when it has no slash) with `arguments` (argv[1..])
// and the complete environment `environment` ("NAME=value"). Returns the process id, or
// -1.
pid_t spawnChild(const std::string& program, const std::vector<std::string>& arguments,
                 const std::vector<std::string>& environment, const ChildIo& io);

// This process's environment with some variables replaced (value set) or removed (no
// value).
std::vector<std::string> environmentWith(const std::vector<std::pair<std::string, const char*>>& changes);

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_BINDING_CHILD_PROCESS_H
