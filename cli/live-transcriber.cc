/*
 * Runs the engine on a live source until waitForStop() returns, writing completed lines from a
 * listener. The source is opened on the writer before capture starts and closed after capture has
 * stopped, so the lines fall between the two.
 */
#include "live-transcriber.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>

#include "binding/mic-transcriber.h"
#include "file-transcriber.h"
#include "model-loader.h"
#include "stop-signal.h"

namespace quillvane_cli {

using namespace QuillvaneVoice;

void transcribeLive(LiveSource source, const std::string& modelPath, ModelArch arch,
                    const std::vector<TranscriberOption>& options, std::optional<double> seconds,
                    TranscriptWriter& writer) {
  const bool monitor = source == LiveSource::monitor;
  std::unique_ptr<MicTranscriber> loaded;
  // Building the transcriber inside runModelLoad() turns an engine failure into a ModelLoadError
  // with its reason.
  runModelLoad(modelPath, [&] {
    loaded = std::make_unique<MicTranscriber>(modelPath, arch, 0.5, 16000, 1, 1024, options,
                                              monitor ? "@DEFAULT_MONITOR@" : "");
  });
  MicTranscriber& mic = *loaded;
  std::mutex writing;  // lines come from the capture thread, the last ones from this one
  mic.addListener([&](const TranscriptEvent& event) {
    std::lock_guard<std::mutex> lock(writing);
    if (const auto* completed = std::get_if<LineCompleted>(&event)) {
      writer.addLine(outputLineFrom(completed->line));
    } else if (const auto* error = std::get_if<TranscriptError>(&event)) {
      // An engine error is printed and listening goes on.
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
  // Locked only after stop(): the last lines arrive on this thread and their listener takes the
  // same mutex, which is not recursive. The duration is elapsed time, not a count of samples.
  std::lock_guard<std::mutex> lock(writing);
  writer.endSource(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace quillvane_cli
