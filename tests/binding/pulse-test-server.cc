/*
 * Runs a pulseaudio child process from a temporary directory and points this process's
 * PULSE_SERVER at its socket. The constructor writes the server's script, spawns the child, sets
 * the variable and then polls; that order matters because the pactl and paplay commands run here
 * find the server through the variable. A failure leaves ready_ false with the reason in error_
 * instead of throwing. pid_ is positive only while there is a child to end, and the destructor
 * relies on that before it sends signals and deletes the directory.
 */
#include "tests/binding/pulse-test-server.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "tests/binding/child-process.h"

namespace quillvane_test {
namespace {

using namespace std::chrono_literals;

std::filesystem::path makeTemporaryDirectory() {
  // mkdtemp overwrites the XXXXXX in place, so it needs a writable buffer, and afterwards the same
  // string holds the real name. An empty path reports failure.
  std::string pattern = (std::filesystem::temp_directory_path() / "quillvane-pulse-XXXXXX").string();
  return mkdtemp(pattern.data()) != nullptr ? std::filesystem::path(pattern) : std::filesystem::path();
}

// Quotes text as one shell word. A single quote cannot be escaped inside single quotes, so each
// one closes the quoting, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

}  // namespace

PulseTestServer::PulseTestServer() {
  directory_ = makeTemporaryDirectory();
  if (directory_.empty()) {
    error_ = "cannot create a temporary directory";
    return;
  }
  for (const char* sub : {"runtime", "home", "state"}) std::filesystem::create_directories(directory_ / sub);
  const std::filesystem::path socket = directory_ / "native";
  const std::filesystem::path script = directory_ / "server.pa";
  // The stream is a temporary, so the script is flushed and closed at the end of this statement,
  // before the server is started on it.
  std::ofstream(script) << "load-module module-native-protocol-unix auth-anonymous=1 socket=" << socket.string() << "\n"
                        << "load-module module-null-sink sink_name=speakers\n"
                        << "set-default-sink speakers\n"
                        << "set-default-source speakers.monitor\n";

  // The server gets a runtime, home and state directory of its own, so that parallel
  // tests and any other server on the machine never meet.
  const std::string runtime = (directory_ / "runtime").string();
  const std::string home = (directory_ / "home").string();
  const std::string state = (directory_ / "state").string();
  const std::vector<std::string> environment = environmentWith({{"XDG_RUNTIME_DIR", runtime.c_str()},
                                                                {"HOME", home.c_str()},
                                                                {"PULSE_STATE_PATH", state.c_str()},
                                                                {"PULSE_RUNTIME_PATH", runtime.c_str()}});
  // -n skips the default startup script and -F runs the one written above. --daemonize=no keeps
  // the server in the spawned process, so pid_ stays valid for waitpid and kill, and the negative
  // idle time stops it from exiting while no client is connected.
  pid_ = spawnChild("pulseaudio",
                    {"-n", "--daemonize=no", "--exit-idle-time=-1", "--disallow-exit", "--use-pid-file=no",
                     "--log-target=stderr", "-F", script.string()},
                    environment, {(directory_ / "server.log").string(), "", -1});
  if (pid_ <= 0) {
    pid_ = -1;
    error_ = "cannot start pulseaudio";
    return;
  }
  address_ = "unix:" + socket.string();
  // Saved before the next line overwrites it; the string is copied because setenv may invalidate
  // the pointer.
  if (const char* previous = std::getenv("PULSE_SERVER")) previousServer_ = previous;
  setenv("PULSE_SERVER", address_.c_str(), 1);
  ready_ = waitUntilReady();
}

bool PulseTestServer::waitUntilReady() {
  // The steady clock keeps the limit right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (std::chrono::steady_clock::now() < deadline) {
    int status = 0;
    // With WNOHANG, waitpid returns 0 while the child runs and its id once it has exited. That
    // call also reaps it, so pid_ is cleared to keep the destructor from signalling an id the
    // system may have reused.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "pulseaudio exited early:\n" + log();
      return false;
    }
    if (std::system("pactl info >/dev/null 2>&1") == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  error_ = "pulseaudio did not answer in time:\n" + log();
  return false;
}

std::string PulseTestServer::log() const {
  std::ifstream in(directory_ / "server.log");
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool PulseTestServer::play(const std::filesystem::path& file) const {
  const std::string command = "paplay -d speakers " + quoted(file.string()) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

bool PulseTestServer::waitForRecording(std::chrono::seconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // The pipeline's status is that of grep, which succeeds on the first non-empty line. A failing
    // pactl prints nothing to the pipe and so counts as no recorder yet.
    if (std::system("pactl list short source-outputs 2>/dev/null | grep -q .") == 0) return true;
    std::this_thread::sleep_for(100ms);
  }
  return false;
}

PulseTestServer::~PulseTestServer() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    // Polls for up to 5 s after SIGTERM, then kills the child and waits without a limit, since
    // SIGKILL cannot be ignored. Either way the child is reaped and has ended before its directory
    // is removed.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() > deadline) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  if (previousServer_) {
    setenv("PULSE_SERVER", previousServer_->c_str(), 1);
  } else {
    unsetenv("PULSE_SERVER");
  }
  // The error_code overload reports failure without throwing; an exception leaving a destructor
  // would terminate the test program.
  std::error_code ignored;
  if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
}

}  // namespace quillvane_test
