/*
 * Connects the window's recorder interface to the capture pipeline. Live recording is passed to
 * the screen recorder, whose running signal is forwarded, while imported audio goes straight to
 * the transcriber inside its capture engine. Both paths write into the document given to
 * setDocument, so that call has to come first. The create function assembles the whole pipeline
 * from its platform parts.
 */
#include "app/shell/pipeline-recorder.h"

#include "app/capture/audio-device-manager.h"
#include "app/capture/model-path-finder.h"
#include "app/capture/qt-main-thread-poster.h"
#include "app/capture/speech-transcriber.h"
#include "app/document/app-log.h"
#include "app/document/transcript-document.h"
#include "app/platform/microphone-pcm-sample-vendor.h"
#include "app/platform/pulse-system-audio-source.h"
#include "app/platform/swr-audio-converter.h"

namespace quillvane::app {

PipelineRecorder::PipelineRecorder(std::unique_ptr<ScreenRecorder> recorder, QObject* parent)
    : Recorder(parent), recorder_(std::move(recorder)) {
  // Signal to signal, so listeners hear about each change the pipeline reports, including ones not
  // requested through this class.
  connect(recorder_.get(), &ScreenRecorder::isRunningChanged, this, &Recorder::runningChanged);
}

PipelineRecorder::~PipelineRecorder() = default;

void PipelineRecorder::setDocument(std::shared_ptr<TranscriptDocument> document) {
  // The weak member is set before the argument is moved away; the other way round it would be left
  // empty. It keeps the document for a later import without extending its life.
  document_ = document;
  recorder_->setTranscriptDocument(std::move(document));
}

void PipelineRecorder::setCaptureFlags(bool systemAudio, bool microphone) {
  recorder_->setAudioCaptureEnabled(systemAudio);
  recorder_->setMicCaptureEnabled(microphone);
}

bool PipelineRecorder::isRecordingEnabled() const {
  return recorder_->isAudioCaptureEnabled() || recorder_->isMicCaptureEnabled();
}

void PipelineRecorder::start() {
  recorder_->start();
  // The state is checked as soon as start() returns, and not running at that point is reported as
  // a failure.
  if (!recorder_->isRunning()) emit failed(tr("Recording could not start: the audio server did not deliver audio."));
}

// The first import loads the speech model if nothing has done so yet; later calls find the
// transcriber initialised and go straight to the last line. If no model is found or loading
// throws, `failed` is emitted and these samples are dropped.
void PipelineRecorder::addImportedAudio(std::vector<float> samples) {
  AudioTranscriber& transcriber = recorder_->captureEngine().audioTranscriber();
  if (!transcriber.isInitialized()) {
    // Imports before any recording: the pipeline is set up the way a first recording does.
    const auto model = findModelPath();
    if (!model) {
      emit failed(tr("No speech model was found, so the imported audio cannot be transcribed."));
      return;
    }
    try {
      transcriber.initializeTranscriber(model->string());
    } catch (const std::exception& error) {
      emit failed(tr("The speech model could not be loaded: %1").arg(QString::fromUtf8(error.what())));
      return;
    }
    // Needed only on this path, where the transcriber has just been set up.
    transcriber.setTranscriptDocument(document_);
  }
  transcriber.addImportedAudio(samples);
}

std::unique_ptr<PipelineRecorder> PipelineRecorder::create(const std::shared_ptr<AudioDeviceManager>& devices) {
  AudioTranscriber::Dependencies dependencies;
  dependencies.transcriberFactory = bindingSpeechTranscriberFactory();
  dependencies.converterFactory = std::make_shared<SwrAudioConverterFactory>();
  dependencies.microphoneFactory = pulseMicrophoneFactory();
  dependencies.mainThread = std::make_shared<QtMainThreadPoster>();
  if (devices) {
    // Held weakly so that the recorder does not keep the device manager alive. Once the manager is
    // gone, the callback returns no device, the same as when none is selected.
    std::weak_ptr<AudioDeviceManager> weak = devices;
    dependencies.selectedInputDevice = [weak]() -> std::optional<std::uint32_t> {
      const auto manager = weak.lock();
      return manager ? manager->selectedDeviceID() : std::nullopt;
    };
  }
  // Ownership nests from here: the engine belongs to the screen recorder, which belongs to the
  // returned object.
  auto engine = std::make_unique<CaptureEngine>(std::move(dependencies), pulseSystemAudioSourceFactory());
  return std::make_unique<PipelineRecorder>(std::make_unique<ScreenRecorder>(std::move(engine)));
}

}  // namespace quillvane::app
