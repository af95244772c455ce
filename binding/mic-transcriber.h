// Live transcription of the default microphone (the audio server's default source) with
// little code: register listeners, then start() and stop().
//
// Events are delivered on the capture thread while listening, and on the calling thread
// for the final events of stop(). Listener changes are safe at any time; start(), stop()
// and close() must not be called from a listener.
#ifndef QUILLVANE_VOICE_MIC_TRANSCRIBER_H
#define QUILLVANE_VOICE_MIC_TRANSCRIBER_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "binding-types.h"
#include "stream.h"
#include "transcriber.h"

namespace QuillvaneVoice {

class AudioCapture;

class MicTranscriber {
 public:
  // Loads the transcriber and creates its stream; any failure is thrown. `sampleRate` and
  // `channels` are the format fed to the stream (its first channel); `bufferSize` the
  // frames per capture delivery requested from the server. `sourceName` selects another
  // source than the default one ("@DEFAULT_MONITOR@" captures what other programs play).
  MicTranscriber(std::string modelPath, ModelArch modelArch = ModelArch::mediumStreaming, double updateInterval = 0.5,
                 double sampleRate = 16000, int channels = 1, uint32_t bufferSize = 1024,
                 const std::vector<TranscriberOption>& options = {}, std::string sourceName = "");
  // close().
  ~MicTranscriber();
  MicTranscriber(const MicTranscriber&) = delete;
  MicTranscriber& operator=(const MicTranscriber&) = delete;

  // Starts the stream and the capture; does nothing while listening. Throws
  // QuillvaneError::custom("Microphone permission denied", -1) when the audio server cannot
  // be reached, custom("Failed to create target audio format", -1) for a format the server
  // cannot deliver (the stream stays started), engine errors, and AudioCaptureError.
  void start();
  // Stops the capture, then the stream, delivering its final events; does nothing when
  // not listening. Throws the engine's stop failure.
  void stop();
  // stop() with its failure dropped, frees the stream and the transcriber. Never throws.
  void close() noexcept;
  bool isListening() const { return isListening_.load(); }

  void addListener(TranscriptEventCallback callback);
  void addListener(std::shared_ptr<TranscriptEventListener> listener);
  void removeListener(const TranscriptEventCallback& callback);
  void removeListener(const std::shared_ptr<TranscriptEventListener>& listener);
  void removeAllListeners();

 private:
  void processBuffer(std::span<const float> interleaved, size_t frames);

  std::unique_ptr<Transcriber> transcriber_;
  std::unique_ptr<Stream> micStream_;
  std::unique_ptr<AudioCapture> audioEngine_;
  std::atomic<bool> isListening_{false};
  const double sampleRate_;
  const int channels_;
  const uint32_t bufferSize_;
  const std::string sourceName_;
  // Serialises the capture thread's use of the stream with listener changes made on
  // other threads; recursive because listeners may change registrations.
  std::recursive_mutex streamMutex_;
};

}  // namespace QuillvaneVoice

#endif  // QUILLVANE_VOICE_MIC_TRANSCRIBER_H
