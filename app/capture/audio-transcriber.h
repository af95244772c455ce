// The live transcription pipeline of one window: captured buffers are queued, merged per
// source, converted to 48 kHz mono float and fed by one processing task to the system-audio
// or the microphone stream, and recorded into the document; line events become document
// lines, applied on the main thread. A third stream transcribes imported audio.
//
// Threads: the public operations belong to the owner's thread (the main thread), except
// enqueueAudio, stopRequested and the read-only state queries, which any thread may call.
// The object owns its tasks and joins them when it is destroyed.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/capture/audio-converter.h"
#include "app/capture/main-thread-poster.h"
#include "app/capture/microphone-source.h"
#include "app/capture/pcm-buffer.h"
#include "app/capture/speech-transcriber.h"
#include "app/document/timestamp.h"
#include "app/document/transcript-line.h"

namespace quillvane::app {

class TranscriptDocument;

// A failure of the pipeline itself, with the domain "AudioTranscriber" and a code.
class AudioTranscriberError : public std::runtime_error {
 public:
  AudioTranscriberError(int code, const std::string& description) : std::runtime_error(description), code_(code) {}
  static constexpr const char* domain() { return "AudioTranscriber"; }
  int code() const { return code_; }

 private:
  int code_;
};

// The capture output types: screen, system audio, microphone.
enum class CaptureOutputType : int { screen = 0, audio = 1, microphone = 2 };

class AudioTranscriber {
 public:
  struct Dependencies {
    SpeechTranscriberFactory transcriberFactory;
    std::shared_ptr<AudioConverterFactory> converterFactory;
    MicrophoneSourceFactory microphoneFactory;
    std::shared_ptr<MainThreadPoster> mainThread;
    // The chosen input device (see AudioDeviceManager::selectedDeviceID); empty or nothing
    // for the default input.
    std::function<std::optional<std::uint32_t>()> selectedInputDevice;
    // Created at initialisation; the user's documents directory + "debug_audio" when empty.
    std::filesystem::path documentsPath;
    // False in tests that drive processQueuedAudio() themselves.
    bool runProcessingTask = true;
    std::chrono::milliseconds importChunkPause{250};
  };

  // The live streams ask the engine for a transcript after every hop of its segmenter
  // (32 ms of audio): the engine transcribes a line as soon as the segmenter finishes it
  // and re-transcribes a growing line once per 0.5 s of audio (its own interval), so a
  // finished line reaches the document right after its speech ends at no extra model cost.
  static constexpr double kTranscriptionInterval = 0.032;
  // A source's audio that comes later than the audio before it ends by more than this was
  // captured after a gap (a late start, a pause, lost frames): silence fills the gap.
  static constexpr double kMaxCaptureGap = 0.05;
  // Longer gaps (system audio turned off for a while) are filled only this far, to keep the
  // silence held in memory at once bounded; the audio after them is placed early by the rest.
  static constexpr double kMaxCaptureGapFill = 300.0;
  static constexpr double kImportedAudioChunkDuration = 5.0;
  static constexpr int kImportedAudioSampleRate = 48000;

  explicit AudioTranscriber(Dependencies dependencies);
  // shutdown().
  ~AudioTranscriber();
  AudioTranscriber(const AudioTranscriber&) = delete;
  AudioTranscriber& operator=(const AudioTranscriber&) = delete;

  // Loads the model, creates the three streams and starts the processing task. Throws
  // (directory, model and stream failures).
  void initializeTranscriber(const std::string& modelPath);
  // Starts the system and microphone streams and, when enabled, the microphone. Throws
  // AudioTranscriberError(1, "Transcriber not initialized") and stream or microphone failures.
  void startTranscription();
  // Returns at once; the stop drains the queue and completes on a task of its own.
  void stopTranscription();
  // Waits until a stop under way has completed.
  void waitUntilStopped();
  // 48 kHz mono samples to transcribe on the imported-audio stream, in 5-second chunks.
  void addImportedAudio(std::span<const float> samples);
  // Waits until the imported audio handed over so far has been transcribed.
  void waitUntilImportFinished();

  // The document lines and audio go to; held weakly.
  void setTranscriptDocument(std::weak_ptr<TranscriptDocument> document);
  // Whether startTranscription opens the microphone at all (the "recordMicAudio" setting).
  void setMicrophoneEnabled(bool enabled) { microphoneEnabled_ = enabled; }
  bool microphoneEnabled() const { return microphoneEnabled_; }

  // Appends a copy of the buffer to the queue (any thread). Callers drop buffers while
  // stopRequested() is set. A buffer with a capture time goes to the time it was captured:
  // when its source delivered less audio since the start, silence fills the difference.
  void enqueueAudio(const PcmBuffer& buffer, CaptureOutputType type);
  void enqueueAudio(PcmBuffer&& buffer, CaptureOutputType type);
  bool stopRequested() const { return stopRequested_; }
  bool isTranscribing() const { return isTranscribing_; }
  bool isInitialized() const { return transcriber_ != nullptr; }

  // A capture source ended on its own (a device went away): logged, and a notice line of
  // that source goes into the document. Any thread.
  void reportCaptureEnded(Source source, const std::string& reason);

  // One pass of the processing task: takes the whole queue, merges it per source, converts
  // and feeds it. False when the queue was empty. Throws conversion and engine failures.
  bool processQueuedAudio();

  // Stops transcription and the tasks and closes the streams and the transcriber.
  void shutdown();

 private:
  struct QueueEntry {
    PcmBuffer buffer;
    CaptureOutputType audioType;
  };
  // Conversion state of one source.
  struct SourceConversion {
    std::optional<PcmFormat> inputFormat;
    std::unique_ptr<AudioConverter> converter;
  };

  void runProcessingTask();
  void runMicrophoneTask(const std::shared_ptr<PcmBufferQueue>& queue);
  void finishStopping();
  void fillCaptureGapLocked(const PcmBuffer& buffer, CaptureOutputType type);
  void waitForQueueToDrain();
  void processImportedAudio();
  void transcribeBuffer(const PcmBuffer& buffer, CaptureOutputType type);
  // Feeds what a converter that is done with still holds to its source's stream and channel.
  void drainConverter(AudioConverter& converter, CaptureOutputType type);
  // At the stop: drains both sources' converters and drops them, so that the next recording
  // starts with fresh ones.
  void flushConverters();
  void deliverConverted(std::span<const float> samples, CaptureOutputType type);
  void handleTranscriptEvent(const QuillvaneVoice::TranscriptEvent& event);
  void handleLineStarted(const QuillvaneVoice::TranscriptLine& line, Source source, std::int32_t streamHandle);
  void handleLineText(const QuillvaneVoice::TranscriptLine& line, std::string text);
  std::shared_ptr<TranscriptDocument> document() const;
  void postToDocument(std::function<void(TranscriptDocument&)> change);

  Dependencies dependencies_;
  std::unique_ptr<SpeechTranscriber> transcriber_;
  std::unique_ptr<SpeechStream> systemAudioStream_;
  std::unique_ptr<SpeechStream> micStream_;
  std::unique_ptr<SpeechStream> importedAudioStream_;
  std::atomic<std::int32_t> systemStreamHandle_{-1};
  std::atomic<std::int32_t> importedStreamHandle_{-1};
  // Held while a live stream is started, fed or stopped, so that no two threads use one.
  std::mutex streamsLock_;

  std::atomic<bool> isTranscribing_{false};
  std::atomic<bool> stopRequested_{false};
  std::atomic<bool> stopping_{false};
  std::atomic<bool> microphoneEnabled_{true};

  // Guards the document reference and the two start times.
  mutable std::mutex stateLock_;
  std::weak_ptr<TranscriptDocument> transcriptDocument_;
  std::optional<Timestamp> transcriptionStartTime_;
  std::optional<Timestamp> importStartTime_;

  std::mutex audioQueueLock_;
  std::vector<QueueEntry> audioQueue_;
  // When transcription started, and the seconds of audio queued since then per source, so
  // that audio is placed at the time it was captured.
  std::optional<CaptureClock::time_point> captureStart_;
  double systemQueuedSeconds_ = 0;
  double micQueuedSeconds_ = 0;
  bool batchInFlight_ = false;  // a pass has taken entries and not fed them yet
  std::atomic<bool> processingTaskRunning_{false};
  std::atomic<bool> processingCancelled_{false};
  std::atomic<bool> processingEnded_{false};
  std::thread processingTask_;

  std::mutex importedAudioBufferLock_;
  std::vector<float> importedAudioBuffer_;
  bool importTaskRunning_ = false;
  std::atomic<bool> importCancelled_{false};
  std::thread importTask_;

  std::unique_ptr<MicrophoneSource> microphonePCMSampleVendor_;
  std::thread microphoneTask_;
  std::thread stopTask_;

  // Held while converting and feeding a batch, and while the stop flushes the converters.
  std::mutex conversionLock_;
  SourceConversion micConversion_;
  SourceConversion systemConversion_;
};

}  // namespace quillvane::app
