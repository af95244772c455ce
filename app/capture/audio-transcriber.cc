/*
 * Moves captured audio through a queue from the capturing threads to the processing task, which
 * merges, converts and delivers it to a stream and then to the document. Samples are appended to
 * the document directly from the working thread, while line events and notices reach it only as
 * changes posted to the main thread. A stop runs on its own thread and lets the queue empty along
 * the normal path before it flushes the converters and stops the streams. Where both are needed,
 * conversionLock_ is taken before streamsLock_.
 */
#include "app/capture/audio-transcriber.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <random>

#include "app/capture/user-directories.h"
#include "app/document/app-log.h"
#include "app/document/transcript-document.h"

namespace quillvane::app {
namespace {

// Shared by the idle processing task and by the two loops that wait for the queue and for the
// import.
constexpr auto kQueuePollInterval = std::chrono::milliseconds(10);

// True for empty text as well. The characters are taken as unsigned because std::isspace is
// undefined for negative values.
bool isBlank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isspace(c) != 0; });
}

// Draws a random non-zero id for a line that did not come from the engine. The generator is shared
// by the calling threads, hence the mutex.
std::uint64_t noticeLineId() {
  static std::mutex mutex;
  static std::mt19937_64 generator{std::random_device{}()};
  std::lock_guard lock(mutex);
  std::uint64_t id = 0;
  while (id == 0) id = generator();
  return id;
}

}  // namespace

AudioTranscriber::AudioTranscriber(Dependencies dependencies) : dependencies_(std::move(dependencies)) {
  if (dependencies_.documentsPath.empty()) dependencies_.documentsPath = userDocumentsDirectory() / "debug_audio";
}

AudioTranscriber::~AudioTranscriber() { shutdown(); }

void AudioTranscriber::initializeTranscriber(const std::string& modelPath) {
  // A second initialisation would replace the streams under a running processing task.
  if (isTranscribing_ || transcriber_) {
    logError("Transcriber already initialized");
    return;
  }
  logInfo("Initializing Quillvane Voice transcriber with model path: %s", modelPath.c_str());
  std::filesystem::create_directories(dependencies_.documentsPath);
  auto transcriber = dependencies_.transcriberFactory(modelPath);
  // The streams are built as locals, so if creating one throws, the members are untouched and
  // transcriber_ is still null, which lets a later call try again.
  auto makeStream = [&](double interval) {
    auto stream = transcriber->createStream(interval, 0);
    stream->addEventHandler([this](const QuillvaneVoice::TranscriptEvent& event) { handleTranscriptEvent(event); });
    return stream;
  };
  auto systemStream = makeStream(kTranscriptionInterval);
  auto micStream = makeStream(kTranscriptionInterval);
  auto importedStream = makeStream(kImportedAudioChunkDuration);
  {
    std::lock_guard lock(streamsLock_);
    // The microphone stream's handle is not kept: handleTranscriptEvent takes whatever is not the
    // system stream's handle as the microphone.
    systemStreamHandle_ = systemStream->handle();
    importedStreamHandle_ = importedStream->handle();
    systemAudioStream_ = std::move(systemStream);
    micStream_ = std::move(micStream);
    importedAudioStream_ = std::move(importedStream);
  }
  transcriber_ = std::move(transcriber);
  if (dependencies_.runProcessingTask) {
    // Set before the thread exists: the task clears the flag when it ends, and setting it
    // afterwards could overwrite that and leave a stop waiting for a task that is gone.
    processingTaskRunning_ = true;
    processingTask_ = std::thread([this] { runProcessingTask(); });
  }
  logInfo("Quillvane Voice transcriber initialized successfully");
}

void AudioTranscriber::startTranscription() {
  if (!systemAudioStream_ || !micStream_) throw AudioTranscriberError(1, "Transcriber not initialized");
  if (isTranscribing_) {
    logError("Transcription already started");
    return;
  }
  const Timestamp now = currentTimestamp();
  {
    std::lock_guard lock(stateLock_);
    transcriptionStartTime_ = now;
  }
  {
    // The start time and both counters are reset together, because fillCaptureGapLocked compares
    // the time since this start with the seconds queued since then.
    std::lock_guard lock(audioQueueLock_);
    captureStart_ = CaptureClock::now();
    systemQueuedSeconds_ = 0;
    micQueuedSeconds_ = 0;
  }
  if (auto target = document()) target->appendRecordingBlock(now);
  {
    std::lock_guard lock(streamsLock_);
    systemAudioStream_->start();
    micStream_->start();
  }
  // Lets capture sources hand over buffers again after an earlier stop.
  stopRequested_ = false;
  if (microphoneEnabled_) {
    // The microphone is opened only when the user lets it record.
    microphonePCMSampleVendor_ = dependencies_.microphoneFactory();
    // The function itself may be empty, and calling an empty std::function throws, so it is tested
    // first.
    const auto deviceId = dependencies_.selectedInputDevice ? dependencies_.selectedInputDevice() : std::nullopt;
    auto buffers = microphonePCMSampleVendor_->start(deviceId);
    // The task holds its own copy of the queue pointer, so the queue stays valid for it even once
    // the microphone object is released.
    microphoneTask_ = std::thread([this, buffers] { runMicrophoneTask(buffers); });
  }
  isTranscribing_ = true;
  logInfo("Transcription started");
}

// Ends when the queue yields no further buffer. Only a non-empty failure reason leads to a notice
// in the document, so an ordinary stop leaves none.
void AudioTranscriber::runMicrophoneTask(const std::shared_ptr<PcmBufferQueue>& queue) {
  while (auto buffer = queue->pop()) enqueueAudio(std::move(*buffer), CaptureOutputType::microphone);
  const std::string reason = queue->failureReason();
  if (!reason.empty()) reportCaptureEnded(Source::microphone, reason);
}

void AudioTranscriber::stopTranscription() {
  if (!systemAudioStream_ || !micStream_) return;
  if (!isTranscribing_) {
    logError("Transcription not started");
    return;
  }
  // The exchange tests and sets in one step, so of several requests only the first starts a stop.
  if (stopping_.exchange(true)) return;  // an earlier request is still stopping
  // The thread of an earlier, finished stop is still joinable, and assigning to a joinable
  // std::thread terminates the program.
  if (stopTask_.joinable()) stopTask_.join();
  stopTask_ = std::thread([this] { finishStopping(); });
}

void AudioTranscriber::waitUntilStopped() {
  if (stopTask_.joinable()) stopTask_.join();
}

// Polls until the queue is empty and no batch is under way. An empty queue alone is not enough:
// processQueuedAudio takes all entries out at once and may still be converting them, so returning
// then would stop the streams ahead of that audio.
void AudioTranscriber::waitForQueueToDrain() {
  for (;;) {
    {
      std::lock_guard lock(audioQueueLock_);
      if (audioQueue_.empty() && !batchInFlight_) return;
      // Without a processing task nothing would ever take the entries.
      if (!processingTaskRunning_) {
        audioQueue_.clear();
        return;
      }
    }
    std::this_thread::sleep_for(kQueuePollInterval);
  }
}

void AudioTranscriber::finishStopping() {
  // The microphone is stopped first and its task joined: the buffers it captured up to the
  // stop are queued before the queue is drained, so the last moments of speech are kept.
  if (microphonePCMSampleVendor_) microphonePCMSampleVendor_->stop();
  if (microphoneTask_.joinable()) microphoneTask_.join();
  microphonePCMSampleVendor_.reset();
  // From here other sources drop their buffers, so the queue can run empty. The microphone's
  // remaining buffers are already queued at this point.
  stopRequested_ = true;
  waitForQueueToDrain();
  {
    // The converters' last samples go in before the streams close; a batch that arrives
    // later finds the streams stopped.
    std::lock_guard conversion(conversionLock_);
    // Runs before streamsLock_ is taken, because deliverConverted locks that same non-recursive
    // mutex for the drained samples.
    flushConverters();
    try {
      std::lock_guard lock(streamsLock_);
      systemAudioStream_->stop();
      micStream_->stop();
    } catch (const std::exception& error) {
      logError("Failed to stop transcription: %s", error.what());
    }
  }
  {
    std::lock_guard lock(stateLock_);
    // A live line that starts after this finds no origin and takes the current time instead.
    transcriptionStartTime_.reset();
  }
  // Cleared only after the drain, since transcribeBuffer drops its batch once this is false. It is
  // also cleared before stopping_, so that a second stop request cannot pass both checks of
  // stopTranscription in between.
  isTranscribing_ = false;
  stopping_ = false;
  logInfo("Transcription stopped");
}

void AudioTranscriber::enqueueAudio(const PcmBuffer& buffer, CaptureOutputType type) {
  enqueueAudio(PcmBuffer(buffer), type);
}

// The gap is filled and the buffer appended under one lock, so the silence lands directly before
// the buffer it belongs to and the counters follow the order of the queue.
void AudioTranscriber::enqueueAudio(PcmBuffer&& buffer, CaptureOutputType type) {
  std::lock_guard lock(audioQueueLock_);
  // Without a processing task (not initialised, or it failed) the queue would only grow.
  if (dependencies_.runProcessingTask && !processingTaskRunning_) return;
  fillCaptureGapLocked(buffer, type);
  audioQueue_.push_back(QueueEntry{std::move(buffer), type});
}

// The recording block and the source's stream start when transcription starts, and each
// holds its source's samples end to end: a source that starts late (a device waking up, a
// server starting its stream) or pauses would otherwise have its later audio placed too
// early, against the other source and against the clock.
void AudioTranscriber::fillCaptureGapLocked(const PcmBuffer& buffer, CaptureOutputType type) {
  const double rate = buffer.format().sampleRate;
  // The rate is a divisor below; a buffer without a usable one is not counted.
  if (rate <= 0) return;
  double& queued = type == CaptureOutputType::microphone ? micQueuedSeconds_ : systemQueuedSeconds_;
  if (captureStart_ && buffer.captureTime()) {
    const double capturedAt = std::chrono::duration<double>(*buffer.captureTime() - *captureStart_).count();
    // Example: a buffer captured 2.0 s after the start, with 1.2 s queued for its source, leaves a
    // gap of 0.8 s, which is 38,400 frames at 48 kHz. Audio that comes earlier than the count
    // suggests gives a negative difference and is queued as it is, without trimming.
    if (capturedAt - queued > kMaxCaptureGap) {
      double gap = capturedAt - queued;
      if (gap > kMaxCaptureGapFill) {
        logError("%s capture resumed after %.0f s; the gap is filled for %.0f s only",
                 type == CaptureOutputType::microphone ? "Microphone" : "System audio", gap, kMaxCaptureGapFill);
        gap = kMaxCaptureGapFill;
      }
      auto frames = static_cast<std::uint64_t>(std::llround(gap * rate));
      // In pieces of at most a minute; they are merged again when the queue is processed.
      const auto piece = static_cast<std::uint64_t>(60 * rate);
      // At 48 kHz a gap of 150 s is 7,200,000 frames and is queued as two pieces of 2,880,000 and
      // one of 1,440,000.
      while (frames > 0) {
        const auto count = static_cast<std::uint32_t>(std::min(frames, piece));
        auto silence = PcmBuffer::make(buffer.format(), count);
        if (!silence) break;
        silence->setFrameLength(count);
        audioQueue_.push_back(QueueEntry{std::move(*silence), type});
        // Counts only silence that was really queued, so the total stays right when an allocation
        // fails and ends the loop early.
        queued += count / rate;
        frames -= count;
      }
    }
  }
  // Reached with or without a capture time, so buffers that carry none still move their source's
  // position forward.
  queued += buffer.frameLength() / rate;
}

// Repeats passes without a pause while there is audio and sleeps only after an empty one. An
// exception from a pass ends the task for good; it does not go on to the next batch.
void AudioTranscriber::runProcessingTask() {
  while (!processingCancelled_) {
    bool processed = false;
    try {
      processed = processQueuedAudio();
    } catch (const std::exception& error) {
      logError("Audio queue processing ended: %s", error.what());
      break;
    }
    if (!processed) std::this_thread::sleep_for(kQueuePollInterval);
  }
  // The flag and the queue change under the lock that enqueueAudio and waitForQueueToDrain use, so
  // later buffers are refused and a waiting stop returns instead of polling forever.
  std::lock_guard lock(audioQueueLock_);
  processingTaskRunning_ = false;
  processingEnded_ = true;
  batchInFlight_ = false;
  audioQueue_.clear();
}

bool AudioTranscriber::processQueuedAudio() {
  std::vector<QueueEntry> entries;
  {
    std::lock_guard lock(audioQueueLock_);
    // Swapping keeps the lock short: capture threads can go on queueing while this batch is
    // converted.
    entries.swap(audioQueue_);
    if (entries.empty()) return false;
    // Set under the same lock as the swap, so a waiting stop never sees an empty queue without
    // also seeing the batch.
    batchInFlight_ = true;
  }
  std::optional<PcmBuffer> system;
  std::optional<PcmBuffer> microphone;
  for (auto& entry : entries) {
    auto& merged = entry.audioType == CaptureOutputType::audio ? system : microphone;
    if (!merged) {
      merged = std::move(entry.buffer);
    } else if (auto joined = concatenateBuffers(*merged, entry.buffer)) {
      merged = std::move(joined);
    }
  }
  // Clears the flag on a normal return and when a conversion or the engine throws. It is declared
  // before the conversion guard and so destroyed after it: conversionLock_ is already released
  // when audioQueueLock_ is taken.
  struct InFlightReset {
    AudioTranscriber* self;
    ~InFlightReset() {
      std::lock_guard lock(self->audioQueueLock_);
      self->batchInFlight_ = false;
    }
  } reset{this};
  std::lock_guard conversion(conversionLock_);
  if (system) transcribeBuffer(*system, CaptureOutputType::audio);
  if (microphone) transcribeBuffer(*microphone, CaptureOutputType::microphone);
  return true;
}

// Converts one merged buffer with its source's own converter and passes the result on. The caller
// holds conversionLock_, which guards the conversion state against the flush at a stop.
void AudioTranscriber::transcribeBuffer(const PcmBuffer& buffer, CaptureOutputType type) {
  if (!systemAudioStream_ || !isTranscribing_) return;
  const bool isMicrophone = type == CaptureOutputType::microphone;
  SpeechStream* destination = isMicrophone ? micStream_.get() : systemAudioStream_.get();
  if (destination == nullptr) {
    logError("Destination stream is nil");
    return;
  }
  SourceConversion& conversion = isMicrophone ? micConversion_ : systemConversion_;
  // The converter is kept as long as the format stays the same, because a resampler carries
  // samples over from one buffer to the next. It is replaced on the first buffer or when the
  // source changes format.
  const bool replaceConverter = !conversion.inputFormat || !(*conversion.inputFormat == buffer.format());
  const PcmFormat target = PcmFormat::documentFormat();
  if (replaceConverter) {
    auto converter = dependencies_.converterFactory->make(buffer.format(), target);
    if (!converter) {
      // The format is not remembered, so the next buffer of it tries again.
      logError("Failed to create audio converter from %s to %s", buffer.format().description().c_str(),
               target.description().c_str());
      return;
    }
    // The converter being replaced gives up the samples it held back, ahead of the new format's.
    if (conversion.converter) drainConverter(*conversion.converter, type);
    conversion.inputFormat = buffer.format();
    conversion.converter = std::move(converter);
  }
  if (!conversion.converter) {
    logError("Audio converter is nil");
    return;
  }
  // Multiplied before dividing, so that exact ratios (441 frames at 44.1 kHz) stay exact.
  const double capacity = std::ceil(target.sampleRate * buffer.frameLength() / buffer.format().sampleRate);
  auto output = PcmBuffer::make(target, static_cast<std::uint32_t>(capacity));
  if (!output) {
    logError("Failed to create output audio buffer");
    return;
  }
  try {
    conversion.converter->convert(buffer, *output);
  } catch (const AudioConversionError& error) {
    logError("Audio conversion error: %s", error.what());
    // Passed on through processQueuedAudio to runProcessingTask, where it ends the task.
    throw;
  }
  const float* samples = output->floatChannelData(0);
  if (samples == nullptr) {
    logError("Converted buffer does not contain float channel data");
    return;
  }
  // The span covers the frames the converter produced, which can be fewer than the capacity.
  deliverConverted(std::span<const float>(samples, output->frameLength()), type);
}

// Feeds the stream first and the document second. Samples the stream does not take, because it is
// inactive or throws, are not recorded either, which keeps the recording in step with what was
// transcribed.
void AudioTranscriber::deliverConverted(std::span<const float> samples, CaptureOutputType type) {
  const bool isMicrophone = type == CaptureOutputType::microphone;
  SpeechStream* destination = isMicrophone ? micStream_.get() : systemAudioStream_.get();
  {
    std::lock_guard lock(streamsLock_);
    if (destination == nullptr || !destination->isActive()) return;
    destination->addAudio(samples, static_cast<std::int32_t>(PcmFormat::documentFormat().sampleRate));
  }
  // Appending happens outside streamsLock_. Without a document the audio is still transcribed,
  // just not recorded.
  if (auto recording = document()) {
    if (isMicrophone) {
      recording->appendMicAudio(samples);
    } else {
      recording->appendSystemAudio(samples);
    }
  }
}

// Unlike transcribeBuffer, this logs a conversion error and returns, so a failed drain neither
// keeps the streams from being stopped nor blocks the converter for a new format.
void AudioTranscriber::drainConverter(AudioConverter& converter, CaptureOutputType type) {
  std::optional<PcmBuffer> held;
  try {
    held = converter.drain();
  } catch (const AudioConversionError& error) {
    logError("Audio conversion error: %s", error.what());
    return;
  }
  if (!held || held->floatChannelData(0) == nullptr) return;
  deliverConverted(std::span<const float>(held->floatChannelData(0), held->frameLength()), type);
}

void AudioTranscriber::flushConverters() {
  if (systemConversion_.converter) drainConverter(*systemConversion_.converter, CaptureOutputType::audio);
  if (micConversion_.converter) drainConverter(*micConversion_.converter, CaptureOutputType::microphone);
  // Clearing the remembered format as well makes the next recording build a new converter even
  // when its format is the same; a drained one accepts no more input.
  systemConversion_ = SourceConversion{};
  micConversion_ = SourceConversion{};
}

// Derives the source from the stream handle: the system stream's handle means system audio, any
// other means microphone, the imported stream's included. The handles are atomic because they are
// read here without a lock.
void AudioTranscriber::handleTranscriptEvent(const QuillvaneVoice::TranscriptEvent& event) {
  using namespace QuillvaneVoice;
  const std::int32_t handle = eventStreamHandle(event);
  const Source source = handle == systemStreamHandle_ ? Source::systemAudio : Source::microphone;
  if (const auto* started = std::get_if<LineStarted>(&event)) {
    handleLineStarted(started->line, source, handle);
  } else if (const auto* changed = std::get_if<LineTextChanged>(&event)) {
    handleLineText(changed->line, changed->line.text);
  } else if (const auto* completed = std::get_if<LineCompleted>(&event)) {
    // The line break marks the end of a finished line. It counts as white space, so a completed
    // line without text is still skipped by handleLineText.
    handleLineText(completed->line, completed->line.text + "\n");
  } else if (const auto* failure = std::get_if<TranscriptError>(&event)) {
    const std::string description = failure->errorDescription();
    std::printf("[TRANSCRIPT ERROR] %s\n", description.c_str());
    std::fflush(stdout);
    logError("Transcript error: %s", description.c_str());
  }
}

void AudioTranscriber::handleLineStarted(const QuillvaneVoice::TranscriptLine& line, Source source,
                                         std::int32_t streamHandle) {
  std::optional<Timestamp> origin;
  {
    std::lock_guard lock(stateLock_);
    // Imported audio has its own time origin, so an import never moves live lines.
    origin = streamHandle == importedStreamHandle_ ? importStartTime_ : transcriptionStartTime_;
  }
  TranscriptLine documentLine;
  documentLine.id = line.lineId;
  documentLine.text = line.text;
  // The engine's line time is relative to its stream, so adding the origin places the line on the
  // clock.
  documentLine.startTime = origin ? *origin + line.startTime : currentTimestamp();
  documentLine.duration = line.duration;
  documentLine.hasSpeakerId = line.hasSpeakerId;
  documentLine.speakerIndex = line.speakerIndex;
  documentLine.source = source;
  postToDocument([documentLine](TranscriptDocument& target) { target.addLine(documentLine); });
}

void AudioTranscriber::handleLineText(const QuillvaneVoice::TranscriptLine& line, std::string text) {
  // A blank update is dropped, so it cannot erase text the line already has.
  if (isBlank(text)) return;
  postToDocument([id = line.lineId, text = std::move(text), hasSpeakerId = line.hasSpeakerId,
                  speakerIndex = line.speakerIndex, duration = double{line.duration}](TranscriptDocument& target) {
    target.updateLine(id, text, hasSpeakerId, speakerIndex, duration);
  });
}

void AudioTranscriber::reportCaptureEnded(Source source, const std::string& reason) {
  const char* name = source == Source::microphone ? "Microphone" : "System audio";
  logError("%s capture ended: %s", name, reason.c_str());
  TranscriptLine notice;
  notice.id = noticeLineId();
  notice.text = std::string("[") + name + " capture ended: " + reason + "]\n";
  notice.startTime = currentTimestamp();
  notice.source = source;
  postToDocument([notice](TranscriptDocument& target) { target.addLine(notice); });
}

// Looks at the document twice: now, to avoid posting for one that is gone, and again when the task
// runs, since it may have been released in between. The task captures no `this` and can therefore
// run after the transcriber is destroyed. Posting happens outside stateLock_, so a change would
// not run under it even if the poster ran it at once.
void AudioTranscriber::postToDocument(std::function<void(TranscriptDocument&)> change) {
  std::weak_ptr<TranscriptDocument> weak;
  {
    std::lock_guard lock(stateLock_);
    if (transcriptDocument_.expired()) return;
    weak = transcriptDocument_;
  }
  dependencies_.mainThread->post([weak, change = std::move(change)] {
    if (auto target = weak.lock()) change(*target);
  });
}

void AudioTranscriber::setTranscriptDocument(std::weak_ptr<TranscriptDocument> document) {
  std::lock_guard lock(stateLock_);
  transcriptDocument_ = std::move(document);
}

// The returned pointer keeps the document alive while the caller uses it; null when none is set or
// it is gone.
std::shared_ptr<TranscriptDocument> AudioTranscriber::document() const {
  std::lock_guard lock(stateLock_);
  return transcriptDocument_.lock();
}

void AudioTranscriber::addImportedAudio(std::span<const float> samples) {
  bool startTask = false;
  {
    std::lock_guard lock(importedAudioBufferLock_);
    importedAudioBuffer_.insert(importedAudioBuffer_.end(), samples.begin(), samples.end());
    // One import task at a time: a running one picks the new samples up.
    startTask = !importTaskRunning_;
    importTaskRunning_ = true;
  }
  if (!startTask) return;
  // The flag is false but the finished thread may still be joinable, and it has to be joined
  // before a new one is assigned.
  if (importTask_.joinable()) importTask_.join();
  importTask_ = std::thread([this] { processImportedAudio(); });
}

void AudioTranscriber::waitUntilImportFinished() {
  for (;;) {
    {
      std::lock_guard lock(importedAudioBufferLock_);
      if (!importTaskRunning_) break;
    }
    std::this_thread::sleep_for(kQueuePollInterval);
  }
  // The task clears its flag before it stops the stream, so the join covers that last step.
  if (importTask_.joinable()) importTask_.join();
}

void AudioTranscriber::processImportedAudio() {
  SpeechStream* stream = importedAudioStream_.get();
  // Logs a stream failure and carries on, so the imported audio is still recorded into the
  // document when it cannot be transcribed.
  auto ignoreFailure = [](auto&& operation) {
    try {
      operation();
    } catch (const std::exception& error) {
      logError("Imported audio: %s", error.what());
    }
  };
  if (stream != nullptr) ignoreFailure([&] { stream->start(); });
  const Timestamp now = currentTimestamp();
  if (auto target = document()) target->appendRecordingBlock(now);
  {
    std::lock_guard lock(stateLock_);
    importStartTime_ = now;
  }
  // 5 s at 48 kHz is 240,000 samples; an import of 600,000 is fed as 240,000, 240,000 and 120,000,
  // and the empty chunk after them ends the loop.
  constexpr std::size_t kChunk = static_cast<std::size_t>(kImportedAudioChunkDuration * kImportedAudioSampleRate);
  for (;;) {
    std::vector<float> chunk;
    {
      std::lock_guard lock(importedAudioBufferLock_);
      const std::size_t count = std::min(kChunk, importedAudioBuffer_.size());
      chunk.assign(importedAudioBuffer_.begin(), importedAudioBuffer_.begin() + static_cast<std::ptrdiff_t>(count));
      importedAudioBuffer_.erase(importedAudioBuffer_.begin(),
                                 importedAudioBuffer_.begin() + static_cast<std::ptrdiff_t>(count));
      if (importCancelled_) importedAudioBuffer_.clear();
      // The empty buffer is noticed and the flag cleared under the lock addImportedAudio appends
      // under, so new samples are either seen by this task or start another.
      if (chunk.empty() || importCancelled_) importTaskRunning_ = false;
    }
    if (chunk.empty() || importCancelled_) break;
    if (stream != nullptr) ignoreFailure([&] { stream->addAudio(chunk, kImportedAudioSampleRate); });
    if (auto target = document()) {
      target->appendSystemAudio(chunk);
      // Silence of the same length keeps the microphone channel level with the system channel.
      target->appendMicAudio(std::vector<float>(chunk.size(), 0.0f));
    }
    std::this_thread::sleep_for(dependencies_.importChunkPause);
  }
  if (stream != nullptr) ignoreFailure([&] { stream->stop(); });
}

// The order matters: the stop needs the processing task to empty the queue, so that task is
// cancelled only after the stop has completed. The threads are joined before the streams they use
// are closed, and the streams are closed before the transcriber that created them. A repeated call
// finds null pointers and skips them.
void AudioTranscriber::shutdown() {
  importCancelled_ = true;  // imported audio not yet fed is dropped
  if (isTranscribing_) stopTranscription();
  waitUntilStopped();
  waitUntilImportFinished();
  processingCancelled_ = true;
  if (processingTask_.joinable()) processingTask_.join();
  std::lock_guard lock(streamsLock_);
  if (systemAudioStream_) systemAudioStream_->close();
  if (micStream_) micStream_->close();
  if (importedAudioStream_) importedAudioStream_->close();
  if (transcriber_) transcriber_->close();
  systemAudioStream_.reset();
  micStream_.reset();
  importedAudioStream_.reset();
  transcriber_.reset();
  isTranscribing_ = false;
}

}  // namespace quillvane::app
