// A private PulseAudio server for tests: a null sink "speakers" is the default sink and
// its monitor "speakers.monitor" the default source, so what the test plays into the sink
// is what a recorder of the default source (or of the sink's monitor) hears. While the
// object exists, PULSE_SERVER in this process's environment points at the server, so
// libpulse clients and child processes reach it and no other server.
#ifndef QUILLVANE_TESTS_BINDING_PULSE_TEST_SERVER_H
#define QUILLVANE_TESTS_BINDING_PULSE_TEST_SERVER_H

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace quillvane_test {

class PulseTestServer {
 public:
  // Starts the server and waits (up to 20 s) until it answers; see ready() and error().
  PulseTestServer();
  // Ends the server (the child started here, by its process id) and restores the
  // environment.
  ~PulseTestServer();
  PulseTestServer(const PulseTestServer&) = delete;
  PulseTestServer& operator=(const PulseTestServer&) = delete;

  bool ready() const { return ready_; }
  // Why the server is not ready, with its log.
  const std::string& error() const { return error_; }
  // The PULSE_SERVER value of this server.
  const std::string& address() const { return address_; }

  // Plays a sound file into the default sink with paplay and waits until it has played.
  bool play(const std::filesystem::path& file) const;
  // Waits until some client records from the server (a source output exists).
  bool waitForRecording(std::chrono::seconds timeout) const;

 private:
  bool waitUntilReady();
  std::string log() const;

  std::filesystem::path directory_;
  std::string address_;
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string error_;
  std::optional<std::string> previousServer_;
};

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_BINDING_PULSE_TEST_SERVER_H
