// The speech engine as the pipeline uses it: a transcriber that makes streams, each fed with
// audio and delivering line events synchronously on the feeding thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "binding/binding-types.h"
#include "binding/transcript-event.h"

namespace quillvane::app {

class SpeechStream {
 public:
  using EventHandler = std::function<void(const QuillvaneVoice::TranscriptEvent&)>;

  virtual ~SpeechStream() = default;
  // Throws on engine failures.
  virtual void start() = 0;
  // Delivers the final events before returning. Throws on engine failures.
  virtual void stop() = 0;
  virtual bool isActive() const = 0;
  // Throws on engine failures; dropped while not active.
  virtual void addAudio(std::span<const float> samples, std::int32_t sampleRate) = 0;
  virtual std::int32_t handle() const = 0;
  virtual void addEventHandler(EventHandler handler) = 0;
  virtual void close() noexcept = 0;
};

class SpeechTranscriber {
 public:
  virtual ~SpeechTranscriber() = default;
  // Throws on engine failures.
  virtual std::unique_ptr<SpeechStream> createStream(double updateInterval, std::uint32_t flags) = 0;
  virtual void close() noexcept = 0;
};

// Loads a model directory; throws on failure.
using SpeechTranscriberFactory = std::function<std::unique_ptr<SpeechTranscriber>(const std::string& modelPath)>;

// The engine options of the application's transcriber: the segmenter averages its speech
// probabilities over 0.375 s instead of the engine's 0.5 s, so a line is closed after about
// 0.2 s of silence instead of 0.26 s and reaches the document sooner.
std::vector<QuillvaneVoice::TranscriberOption> liveTranscriberOptions();

// The engine through the client binding, medium streaming architecture, with these options.
SpeechTranscriberFactory bindingSpeechTranscriberFactory(
    std::vector<QuillvaneVoice::TranscriberOption> options = liveTranscriberOptions());

}  // namespace quillvane::app
