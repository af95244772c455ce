// Shared pieces of the binding tests: a transcriber without speech models and a listener
// that writes down what it receives.
#ifndef QUILLVANE_TESTS_BINDING_BINDING_TEST_SUPPORT_H
#define QUILLVANE_TESTS_BINDING_BINDING_TEST_SUPPORT_H

#include <memory>
#include <string>
#include <vector>

#include "binding/transcriber.h"
#include "binding/transcript-event.h"

namespace quillvane_test {

// Segmentation and line events work without any model directory with these options.
inline std::vector<QuillvaneVoice::TranscriberOption> withoutModels() {
  return {{"skip_transcription", "true"}, {"identify_speakers", "false"}};
}

inline std::unique_ptr<QuillvaneVoice::Transcriber> transcriberWithoutModels() {
  return std::make_unique<QuillvaneVoice::Transcriber>("", QuillvaneVoice::ModelArch::mediumStreaming, withoutModels());
}

inline std::string eventName(const QuillvaneVoice::TranscriptEvent& event) {
  static const char* const names[] = {"LineStarted", "LineUpdated", "LineTextChanged", "LineCompleted",
                                      "TranscriptError"};
  return names[event.index()];
}

// "Kind#lineId" for line events, "TranscriptError" for errors.
inline std::string eventLabel(const QuillvaneVoice::TranscriptEvent& event) {
  if (std::holds_alternative<QuillvaneVoice::TranscriptError>(event)) return eventName(event);
  return eventName(event) + "#" + std::to_string(QuillvaneVoice::eventLine(event).lineId);
}

// An object listener that writes "<name>.<callback>" for every call.
class RecordingListener : public QuillvaneVoice::TranscriptEventListener {
 public:
  RecordingListener(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void onLineStarted(const QuillvaneVoice::LineStarted&) override { log_.push_back(name_ + ".onLineStarted"); }
  void onLineUpdated(const QuillvaneVoice::LineUpdated&) override { log_.push_back(name_ + ".onLineUpdated"); }
  void onLineTextChanged(const QuillvaneVoice::LineTextChanged&) override {
    log_.push_back(name_ + ".onLineTextChanged");
  }
  void onLineCompleted(const QuillvaneVoice::LineCompleted&) override { log_.push_back(name_ + ".onLineCompleted"); }
  void onError(const QuillvaneVoice::TranscriptError&) override { log_.push_back(name_ + ".onError"); }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

}  // namespace quillvane_test

#endif  // QUILLVANE_TESTS_BINDING_BINDING_TEST_SUPPORT_H
