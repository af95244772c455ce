/*
 * Shares a signal count, a pipe and a file path between the signal handler and the rest of the
 * program. The first signal raises the count and writes a byte to the pipe, which wakes anything
 * polling it; a second removes the registered file and exits from inside the handler.
 */
#include "stop-signal.h"

#include <fcntl.h>
#include <limits.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>

namespace quillvane_cli {
namespace {

std::atomic<int> stopSignals{0};
// Stays at -1 when there is no pipe; poll() ignores a negative descriptor.
int wakePipe[2] = {-1, -1};
// Read by the handler: a path is complete whenever `abortFileSet` is true.
char abortFile[PATH_MAX] = {};
std::atomic<bool> abortFileSet{false};
bool stderrIsTerminal = false;

constexpr char kStopping[] =
    "quillvane-transcribe: stopping after the lines heard so far (Ctrl+C again stops at once)\n";
constexpr char kClearLine[] = "\r\033[K";  // over a progress bar

// Limited to calls that are allowed in a signal handler, hence write() and _exit() rather than
// stdio and exit().
extern "C" void onStopSignal(int) {
  // fetch_add gives the count before this signal: 0 for the first, 1 for the second.
  if (stopSignals.fetch_add(1) > 0) {
    if (abortFileSet.load()) ::unlink(abortFile);
    ::_exit(kInterruptedStatus);
  }
  const char byte = 1;
  [[maybe_unused]] ssize_t written = ::write(wakePipe[1], &byte, 1);
  if (stderrIsTerminal) written = ::write(STDERR_FILENO, kClearLine, sizeof kClearLine - 1);
  written = ::write(STDERR_FILENO, kStopping, sizeof kStopping - 1);
}

}  // namespace

void installStopHandlers() {
  // Non-blocking, so the handler's write cannot hang. A repeated call keeps the existing pipe.
  if (wakePipe[0] < 0 && ::pipe2(wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) wakePipe[0] = wakePipe[1] = -1;
  stderrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  struct sigaction action {};
  action.sa_handler = onStopSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

bool stopRequested() { return stopSignals.load() > 0; }

int stopWakeDescriptor() { return wakePipe[0]; }

void waitForStop(std::optional<double> seconds) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds.value_or(0));
  while (!stopRequested()) {
    int timeout = -1;
    if (seconds) {
      const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
      if (left <= 0) return;
      // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning on a zero timeout.
      timeout = static_cast<int>(std::ceil(left * 1000));
    }
    pollfd wake{stopWakeDescriptor(), POLLIN, 0};
    ::poll(&wake, 1, timeout);
  }
}

void setFileToRemoveOnAbort(const std::string& path) {
  // Lowered before the copy and raised after it, so a signal in between never unlinks a
  // half-written path. A path too long for the buffer is left unregistered.
  abortFileSet.store(false);
  if (path.empty() || path.size() >= sizeof abortFile) return;
  std::memcpy(abortFile, path.c_str(), path.size() + 1);
  abortFileSet.store(true);
}

}  // namespace quillvane_cli
