/*
 * Records the microphone and the system audio in one session through the application's capture
 * classes, then passes the lines to the writer and, on request, saves a document package. The
 * model is loaded first, and the capture pipeline receives that transcriber through a factory.
 * While the recording runs, document changes arrive as posted tasks, which the calling thread runs
 * between short waits. Lines are read from the document after the recorder has stopped and the
 * remaining tasks have run.
 */
#include "both-sources-recorder.h"

#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <ostream>
#include <stdexcept>

#include "app/capture/binding-speech-transcriber.h"
#include "app/capture/screen-recorder.h"
#include "app/document/document-error.h"
#include "app/document/package-writer.h"
#include "app/document/transcript-document.h"
#include "app/document/transcript-text-renderer.h"
#include "app/platform/microphone-pcm-sample-vendor.h"
#include "app/platform/pulse-system-audio-source.h"
#include "app/platform/swr-audio-converter.h"
#include "document-recorder.h"
#include "model-loader.h"
#include "stop-signal.h"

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
      // Swapping the queue out lets the tasks run without the lock, so a task may post another one
      // without blocking on the mutex; the new one waits for the next run().
      tasks.swap(tasks_);
    }
    for (auto& task : tasks) task();
  }

 private:
  std::mutex mutex_;
  std::deque<std::function<void()>> tasks_;
};

}  // namespace

int recordBothSources(const std::string& modelPath, const std::vector<QuillvaneVoice::TranscriberOption>& options,
                      std::optional<double> seconds, const std::optional<std::string>& documentPath,
                      TranscriptWriter& writer) {
  // Loaded here, so that a model or an option the engine refuses is reported as in file mode;
  // the capture pipeline then takes this transcriber.
  std::unique_ptr<SpeechTranscriber> loaded;
  try {
    runModelLoad(modelPath, [&] { loaded = std::make_unique<BindingSpeechTranscriber>(modelPath, options); });
  } catch (const ModelLoadError& error) {
    std::fprintf(stderr, "quillvane-transcribe: %s\n", error.what());
    return error.badOption() ? 2 : 3;
  }
  auto tasks = std::make_shared<PostedTasks>();
  AudioTranscriber::Dependencies dependencies;
  // Hands over the transcriber loaded above. It holds a reference to a local variable, so it must
  // not be called after this function returns. The move leaves `loaded` null, which makes a second
  // call throw.
  dependencies.transcriberFactory = [&loaded](const std::string&) -> std::unique_ptr<SpeechTranscriber> {
    if (!loaded) throw std::runtime_error("the transcriber is loaded once");
    return std::move(loaded);
  };
  dependencies.converterFactory = std::make_shared<SwrAudioConverterFactory>();
  dependencies.microphoneFactory = pulseMicrophoneFactory();
  dependencies.mainThread = tasks;
  auto engine = std::make_unique<CaptureEngine>(std::move(dependencies), pulseSystemAudioSourceFactory());
  ScreenRecorder recorder(std::move(engine), [modelPath] { return std::optional<std::filesystem::path>(modelPath); });
  auto document = recorder.transcriptDocument();
  recorder.setMicCaptureEnabled(true);
  recorder.setAudioCaptureEnabled(true);
  recorder.start();
  // The outcome of start() is read from the state: both the recorder and its transcriber must be
  // running, otherwise the session is stopped before returning.
  if (!recorder.isRunning() || !recorder.captureEngine().audioTranscriber().isTranscribing()) {
    std::fprintf(stderr, "quillvane-transcribe: cannot record the microphone and the system audio\n");
    recorder.stop();
    return 4;
  }
  // A steady clock keeps the duration right when the system time is changed during the recording.
  const auto started = std::chrono::steady_clock::now();
  for (;;) {
    // Waits last at most 0.1 s, so that posted tasks run regularly. Near the end the wait shrinks:
    // with 0.04 s left it is 0.04 s, not a full slice past the limit.
    double slice = 0.1;
    if (seconds) {
      const double left = *seconds - std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      if (left <= 0) break;
      slice = std::min(slice, left);
    }
    waitForStop(slice);
    if (stopRequested()) break;
    tasks->run();
  }
  recorder.stop();
  // The order matters: tasks posted while the transcriber was finishing are run after it has
  // stopped, so their changes are in the document before its lines are read.
  recorder.captureEngine().audioTranscriber().waitUntilStopped();
  tasks->run();

  // Line times in the document share the session's time base; subtracting its start makes them
  // count from the beginning of the recording.
  const Timestamp origin = document->sessionStartTime().value_or(0.0);
  writer.beginSource("microphone and system audio");
  for (const TranscriptLine& line : document->lines()) {
    if (line.id == 0) continue;
    // A copy is trimmed, so the document keeps its own line ends for the text rendered below.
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
  try {
    AttributedText text;
    TranscriptTextRenderer().renderPendingLines(*document, text);
    document->updateSnapshot();
    // Checked again: something may have appeared at the path while recording.
    DocumentRecorder::checkReplaceable(*documentPath);
    // A stream without a buffer drops whatever is printed to it.
    std::ostream silent(nullptr);
    PackageWriter::write(document->snapshot(), *documentPath, document->saveAudioToFile(), silent);
  } catch (const DocumentError& error) {
    std::fprintf(stderr, "quillvane-transcribe: cannot save the document %s: %s\n", documentPath->c_str(),
                 error.what());
    // The lines have already gone to the writer, so a failed save does not take them back.
    return 1;
  }
  return 0;
}

}  // namespace quillvane_cli
