/*
 * Connects a system-audio source to the transcriber: the source's callbacks push buffers and
 * end-of-capture notices into the transcriber, while the owner starts, updates and stops both. The
 * callbacks hold a plain pointer to this engine, so the source has to be stopped before the engine
 * or its transcriber goes away. The lock guards only the source pointer, not the running flag.
 */
#include "app/capture/capture-engine.h"

#include "app/document/app-log.h"

namespace quillvane::app {

CaptureEngine::CaptureEngine(AudioTranscriber::Dependencies transcriberDependencies,
                             SystemAudioSourceFactory systemAudio)
    : systemAudioFactory_(std::move(systemAudio)),
      audioTranscriber_(std::make_unique<AudioTranscriber>(std::move(transcriberDependencies))) {}

// The source goes first because its callbacks dereference audioTranscriber_.
CaptureEngine::~CaptureEngine() {
  stopSystemAudio();
  audioTranscriber_.reset();
}

// Builds a throwaway source just to ask about the server; a factory that returns null counts as
// unable to record.
bool CaptureEngine::canRecord() {
  auto probe = systemAudioFactory_();
  return probe && probe->isServerReachable();
}

void CaptureEngine::startCapture(const StreamConfiguration& configuration) {
  // Set before the source starts, so that after a failed start update() can still try the system
  // audio again.
  running_ = true;
  if (configuration.capturesAudio) startSystemAudio();
}

void CaptureEngine::startSystemAudio() {
  auto source = systemAudioFactory_();
  if (!source) throw SystemAudioSourceError("No system audio capture on this platform");
  // The source is stored only once start() has returned: if it throws, the local pointer destroys
  // it and systemAudio_ is unchanged.
  source->start(
      [this](const PcmBuffer& buffer) { handleAudio(buffer, CaptureOutputType::audio); },
      [this](const std::string& reason) { audioTranscriber_->reportCaptureEnded(Source::systemAudio, reason); });
  std::lock_guard lock(sourceLock_);
  systemAudio_ = std::move(source);
}

void CaptureEngine::stopSystemAudio() {
  std::unique_ptr<SystemAudioSource> source;
  {
    std::lock_guard lock(sourceLock_);
    // Moving the pointer out leaves null behind, so a second call does nothing. stop() then runs
    // outside the lock, and isCapturingSystemAudio() need not wait for it.
    source = std::move(systemAudio_);
  }
  if (source) source->stop();
}

bool CaptureEngine::isCapturingSystemAudio() const {
  std::lock_guard lock(sourceLock_);
  return systemAudio_ != nullptr;
}

void CaptureEngine::handleAudio(const PcmBuffer& buffer, CaptureOutputType type) {
  if (type == CaptureOutputType::microphone) return;
  // Once a stop is requested, buffers still arriving from the source are dropped instead of
  // queued.
  if (audioTranscriber_->stopRequested()) return;
  audioTranscriber_->enqueueAudio(buffer, type);
}

void CaptureEngine::stopCapture() {
  // The source stops before the transcription does, so the transcriber is not asked to finish
  // while audio is still being fed.
  stopSystemAudio();
  running_ = false;
  audioTranscriber_->stopTranscription();
}

void CaptureEngine::update(const StreamConfiguration& configuration) {
  if (!running_) return;
  try {
    if (configuration.capturesAudio && !isCapturingSystemAudio()) startSystemAudio();
    if (!configuration.capturesAudio) stopSystemAudio();
  } catch (const std::exception& error) {
    logError("Failed to update the stream session: %s", error.what());
  }
}

}  // namespace quillvane::app
