#include "both-sources-recorder.h"

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>

#include "app/capture/binding-speech-transcriber.h"
#include "app/capture/screen-recorder.h"
#include "app/document/document-error.h"
#include "app/document/package-writer.h"
#include "app/document/transcript-document.h"
#include "app/document/transcript-text-renderer.h"
#include "app/platform/microphone-pcm-sample-vendor.h"
#include "app/platform/pulse-system-audio-source.h"
#include "app/platform/swr-audio-converter.h"

namespace quillvane_cli {
namespace {

using namespace quillvane::app;

// The tool's main thread runs the posted document changes between its waits.
class PostedTasks : public MainThreadPoster {
 public:
  void post(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void run() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

// Waits up to `slice` seconds for SIGINT or SIGTERM (blocked by blockStopSignals).
bool stopSignalWithin(double slice) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  timespec wait{};
  wait.tv_sec = static_cast<time_t>(slice);
  wait.tv_nsec = static_cast<long>((slice - std::floor(slice)) * 1e9);
  return sigtimedwait(&set, nullptr, &wait) >= 0;
}

}  // namespace

int recordBothSources(const std::string& modelPath, const std::vector<QuillvaneVoice::TranscriberOption>& options,
                      std::optional<double> seconds, const std::optional<std::string>& documentPath,
                      TranscriptWriter& writer) {
  auto tasks = std::make_shared<PostedTasks>();
  AudioTranscriber::Dependencies dependencies;
  dependencies.transcriberFactory = bindingSpeechTranscriberFactory(options);
  dependencies.converterFactory = std::make_shared<SwrAudioConverterFactory>();
  dependencies.microphoneFactory = pulseMicrophoneFactory();
  dependencies.mainThread = tasks;
  auto engine = std::make_unique<CaptureEngine>(std::move(dependencies), pulseSystemAudioSourceFactory());
  ScreenRecorder recorder(std::move(engine), [modelPath] { return std::optional<std::filesystem::path>(modelPath); });
  auto document = recorder.transcriptDocument();
  recorder.setMicCaptureEnabled(true);
  recorder.setAudioCaptureEnabled(true);
  recorder.start();
  if (!recorder.isRunning() || !recorder.captureEngine().audioTranscriber().isTranscribing()) {
    std::fprintf(stderr, "quillvane-transcribe: cannot record the microphone and the system audio\n");
    recorder.stop();
    return 4;
  }
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    double slice = 0.1;
    if (seconds) {
      const double left = *seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (left <= 0) break;
      slice = std::min(slice, left);
    }
    if (stopSignalWithin(slice)) break;
    tasks->run();
  }
  recorder.stop();
  recorder.captureEngine().audioTranscriber().waitUntilStopped();
  tasks->run();

  const Timestamp origin = document->sessionStartTime().value_or(0.0);
  writer.beginSource("microphone and system audio");
  for (const TranscriptLine& line : document->lines()) {
    if (line.id == 0) continue;
    std::string text = line.text;
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
    OutputLine out;
    out.id = line.id;
    out.start = line.startTime - origin;
    out.duration = line.duration;
    out.text = std::string(line.source == Source::microphone ? "[microphone] " : "[system audio] ") + text;
    if (line.hasSpeakerId) out.speakerIndex = line.speakerIndex;
    writer.addLine(out);
  }
  writer.endSource(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
  if (!documentPath) return 0;
  // Saving replaces what is at the path: only an earlier document may be replaced.
  std::error_code ignored;
  const auto status = std::filesystem::symlink_status(*documentPath, ignored);
  if (std::filesystem::exists(status) &&
      !(std::filesystem::is_directory(status) &&
        std::filesystem::is_regular_file(std::filesystem::path(*documentPath) / "transcript.json", ignored))) {
    std::fprintf(stderr, "quillvane-transcribe: cannot save the document %s: exists and is not a document package\n",
                 documentPath->c_str());
    return 1;
  }
  try {
    AttributedText text;
    TranscriptTextRenderer().renderPendingLines(*document, text);
    document->updateSnapshot();
    std::ostream silent(nullptr);
    PackageWriter::write(document->snapshot(), *documentPath, document->saveAudioToFile(), silent);
  } catch (const DocumentError& error) {
    std::fprintf(stderr, "quillvane-transcribe: cannot save the document %s: %s\n", documentPath->c_str(),
                 error.what());
    return 1;
  }
  return 0;
}

}  // namespace quillvane_cli
