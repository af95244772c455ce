/*
 * Adapts the client binding's transcriber and streams to the application's speech interfaces. The
 * factory stores the options and, given a model path, builds a transcriber; that transcriber opens
 * streams, each wrapped so that audio goes in and events come out through the binding's own
 * stream.
 */
#include "app/capture/binding-speech-transcriber.h"

namespace quillvane::app {
namespace {

// Forwards each call straight to the one binding stream it owns and keeps no state of its own, so
// ordering and threading rules are those of that stream.
class BindingSpeechStream : public SpeechStream {
 public:
  explicit BindingSpeechStream(std::unique_ptr<QuillvaneVoice::Stream> stream) : stream_(std::move(stream)) {}

  void start() override { stream_->start(); }
  void stop() override { stream_->stop(); }
  bool isActive() const override { return stream_->isActive(); }
  void addAudio(std::span<const float> samples, std::int32_t sampleRate) override {
    stream_->addAudio(samples, sampleRate);
  }
  std::int32_t handle() const override { return stream_->getHandle(); }
  void addEventHandler(EventHandler handler) override { stream_->addListener(std::move(handler)); }
  void close() noexcept override { stream_->close(); }

 private:
  std::unique_ptr<QuillvaneVoice::Stream> stream_;
};

}  // namespace

BindingSpeechTranscriber::BindingSpeechTranscriber(const std::string& modelPath,
                                                   const std::vector<QuillvaneVoice::TranscriberOption>& options)
    : transcriber_(modelPath, QuillvaneVoice::ModelArch::mediumStreaming, options) {}

std::unique_ptr<SpeechStream> BindingSpeechTranscriber::createStream(double updateInterval, std::uint32_t flags) {
  return std::make_unique<BindingSpeechStream>(transcriber_.createStream(updateInterval, flags));
}

std::vector<QuillvaneVoice::TranscriberOption> liveTranscriberOptions() { return {{"vad_window_duration", "0.375"}}; }

// The closure owns the options and passes them by const reference, so one factory can build
// several transcribers with the same settings. An exception from loading the model reaches the
// factory's caller.
SpeechTranscriberFactory bindingSpeechTranscriberFactory(std::vector<QuillvaneVoice::TranscriberOption> options) {
  return [options = std::move(options)](const std::string& modelPath) -> std::unique_ptr<SpeechTranscriber> {
    return std::make_unique<BindingSpeechTranscriber>(modelPath, options);
  };
}

}  // namespace quillvane::app
