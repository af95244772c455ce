/*
 * Drives a recording session from start to stop. The first start finds the model and prepares the
 * transcriber; each start then opens a document session, starts transcription and starts the
 * capture. Either of the last two may fail without ending the session, as long as something still
 * records. Stopping ends the capture first and completes the document afterwards, and the running
 * flag changes last in both directions.
 */
#include "app/capture/screen-recorder.h"

#include <cstdio>

#include "app/capture/model-path-finder.h"
#include "app/document/app-log.h"
#include "app/document/timestamp.h"
#include "app/document/transcript-document.h"

namespace quillvane::app {
namespace {

void printLine(const std::string& line) {
  std::printf("%s\n", line.c_str());
  // Flushed so that the line shows at once even when standard output is a pipe or a file, where it
  // would be buffered.
  std::fflush(stdout);
}

}  // namespace

// The engine must not be null, as the body uses it at once. An empty finder is replaced by the
// standard lookup.
ScreenRecorder::ScreenRecorder(std::unique_ptr<CaptureEngine> captureEngine, ModelPathFinder findModel, QObject* parent)
    : QObject(parent),
      captureEngine_(std::move(captureEngine)),
      findModel_(findModel ? std::move(findModel) : ModelPathFinder([] { return findModelPath(); })),
      transcriptDocument_(std::make_shared<TranscriptDocument>()) {
  captureEngine_->audioTranscriber().setMicrophoneEnabled(isMicCaptureEnabled_);
}

ScreenRecorder::~ScreenRecorder() {
  if (isRunning_) stop();
  // Members are destroyed in reverse order, which would release the document before the engine;
  // resetting here ends the engine while this object still holds the document.
  captureEngine_.reset();
}

void ScreenRecorder::setAudioCaptureEnabled(bool enabled) {
  if (isAudioCaptureEnabled_ == enabled) return;
  isAudioCaptureEnabled_ = enabled;
  // While idle the flag is only stored, and start() reads it through streamConfiguration().
  if (isRunning_) captureEngine_->update(streamConfiguration());
}

void ScreenRecorder::setMicCaptureEnabled(bool enabled) {
  isMicCaptureEnabled_ = enabled;
  // The setting gates the microphone itself: turned off, it is never opened.
  captureEngine_->audioTranscriber().setMicrophoneEnabled(enabled);
}

void ScreenRecorder::setTranscriptDocument(std::shared_ptr<TranscriptDocument> document) {
  // A null document is ignored, so transcriptDocument_ can be dereferenced without a check.
  if (document) transcriptDocument_ = std::move(document);
}

StreamConfiguration ScreenRecorder::streamConfiguration() const {
  StreamConfiguration configuration;
  configuration.capturesAudio = isAudioCaptureEnabled_;
  configuration.excludesCurrentProcessAudio = isAppAudioExcluded_;
  configuration.captureMicrophone = false;
  return configuration;
}

bool ScreenRecorder::canRecord() { return captureEngine_->canRecord(); }

// The whole body runs once; isSetup_ is set even when no model was found or loading failed,
// because initializeTranscription() reports those cases and returns normally.
void ScreenRecorder::setup() {
  if (isSetup_) return;
  initializeTranscription();
  captureEngine_->audioTranscriber().setTranscriptDocument(transcriptDocument_);
  isSetup_ = true;
}

void ScreenRecorder::initializeTranscription() {
  const auto modelPath = findModel_();
  if (!modelPath) {
    logError("Could not find Quillvane model path. Transcription will not be available.");
    printLine(
        "[TRANSCRIPT ERROR] Could not find Quillvane model path. Please ensure the Quillvane Voice package is properly "
        "configured.");
    return;
  }
  try {
    captureEngine_->audioTranscriber().initializeTranscriber(modelPath->string());
  } catch (const std::exception& error) {
    logError("Failed to initialize transcription: %s", error.what());
    printLine(std::string("[TRANSCRIPT ERROR] Failed to initialize transcription: ") + error.what());
    return;
  }
  logInfo("Transcription initialized and started with model path: %s", modelPath->c_str());
  printLine("[TRANSCRIPT] Initialized Quillvane Voice transcription");
}

void ScreenRecorder::start() {
  if (isRunning_) return;
  setup();
  transcriptDocument_->startSession();
  AudioTranscriber& transcriber = captureEngine_->audioTranscriber();
  transcriber.setMicrophoneEnabled(isMicCaptureEnabled_);
  try {
    transcriber.startTranscription();
  } catch (const std::exception& error) {
    logError("Failed to start transcription: %s", error.what());
  }
  try {
    captureEngine_->startCapture(streamConfiguration());
  } catch (const std::exception& error) {
    logError("Screen recorder start failed: %s", error.what());
    // Decides whether a failed capture ends the session. With the microphone already transcribing,
    // the session goes on without system audio; otherwise stopCapture() also clears the engine's
    // running flag, and isRunningChanged is not emitted.
    if (!transcriber.isTranscribing()) {
      // Nothing records: the session ends here.
      captureEngine_->stopCapture();
      return;
    }
    // The microphone records on its own; the document says why the system audio is missing.
    transcriber.reportCaptureEnded(Source::systemAudio, error.what());
  }
  setRunning(true);
}

void ScreenRecorder::stop() {
  if (!isRunning_) return;
  // Recording ends before the end time is taken, and the end time is set before the snapshot is
  // updated, so the snapshot is made from a document that already has it.
  captureEngine_->stopCapture();
  captureEngine_->audioTranscriber().stopTranscription();
  transcriptDocument_->setSessionEndTime(currentTimestamp());
  transcriptDocument_->updateSnapshot();
  setRunning(false);
}

void ScreenRecorder::setRunning(bool running) {
  if (isRunning_ == running) return;
  // Stored before the signal, so a slot that calls isRunning() sees the new value; an unchanged
  // value emits nothing.
  isRunning_ = running;
  emit isRunningChanged(running);
}

}  // namespace quillvane::app
