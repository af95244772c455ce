#include "live-transcriber.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>

#include "binding/mic-transcriber.h"
#include "file-transcriber.h"

namespace quillvane_cli {
namespace {

using namespace QuillvaneVoice;

sigset_t stopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void blockStopSignals() {
  const sigset_t set = stopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

void waitForStop(std::optional<double> seconds) {
  const sigset_t set = stopSignals();
  if (!seconds) {
    int signal = 0;
    while (sigwait(&set, &signal) != 0) {
    }
    return;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(*seconds);
  for (;;) {
    const double left = std::chrono::duration<double>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return;
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(left);
    wait.tv_nsec = static_cast<long>((left - std::floor(left)) * 1e9);
    if (sigtimedwait(&set, nullptr, &wait) >= 0) return;  // a stop signal
    if (errno != EINTR && errno != EAGAIN) return;
  }
}

void transcribeLive(LiveSource source, const std::string& modelPath, ModelArch arch,
                    const std::vector<TranscriberOption>& options, std::optional<double> seconds,
                    TranscriptWriter& writer) {
  const bool monitor = source == LiveSource::monitor;
  MicTranscriber mic(modelPath, arch, 0.5, 16000, 1, 1024, options, monitor ? "@DEFAULT_MONITOR@" : "");
  std::mutex writing;  // lines come from the capture thread, the last ones from this one
  mic.addListener([&](const TranscriptEvent& event) {
    std::lock_guard<std::mutex> lock(writing);
    if (const auto* completed = std::get_if<LineCompleted>(&event)) {
      writer.addLine(outputLineFrom(completed->line));
    } else if (const auto* error = std::get_if<TranscriptError>(&event)) {
      std::fprintf(stderr, "quillvane-transcribe: %s\n", error->errorDescription().c_str());
    }
  });
  writer.beginSource(monitor ? "system audio" : "microphone");
  const auto started = std::chrono::steady_clock::now();
  mic.start();
  if (isatty(STDERR_FILENO) == 1) {
    std::fprintf(stderr, "Listening to %s; press Ctrl+C to stop.\n", monitor ? "the system audio" : "the microphone");
  }
  waitForStop(seconds);
  mic.stop();
  std::lock_guard<std::mutex> lock(writing);
  writer.endSource(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace quillvane_cli
