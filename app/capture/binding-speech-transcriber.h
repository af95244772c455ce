// SpeechTranscriber over the client binding's Transcriber and Streams.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "app/capture/speech-transcriber.h"
#include "binding/transcriber.h"

namespace quillvane::app {

class BindingSpeechTranscriber : public SpeechTranscriber {
 public:
  // Throws QuillvaneError when the model cannot be loaded.
  BindingSpeechTranscriber(const std::string& modelPath, const std::vector<QuillvaneVoice::TranscriberOption>& options);

  std::unique_ptr<SpeechStream> createStream(double updateInterval, std::uint32_t flags) override;
  void close() noexcept override { transcriber_.close(); }

 private:
  QuillvaneVoice::Transcriber transcriber_;
};

}  // namespace quillvane::app
