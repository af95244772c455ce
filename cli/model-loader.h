// Loads the transcriber, turning a failure into a message a user can act on: the model
// directory and the reason from the engine's failure line, which the engine writes to
// standard error and the binding does not carry.
#ifndef QUILLVANE_CLI_MODEL_LOADER_H
#define QUILLVANE_CLI_MODEL_LOADER_H

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "binding/binding-types.h"
#include "binding/transcriber.h"

namespace quillvane_cli {

class ModelLoadError : public std::runtime_error {
 public:
  ModelLoadError(const std::string& message, bool badOption) : std::runtime_error(message), badOption_(badOption) {}
  // The failure was an --option the engine does not take (a usage error).
  bool badOption() const { return badOption_; }

 private:
  bool badOption_;
};

// Runs `load`, which loads the model in `modelPath` (a Transcriber, or something that makes
// one), with the engine's standard error captured; a QuillvaneError from it becomes a
// ModelLoadError as below.
void runModelLoad(const std::string& modelPath, const std::function<void()>& load);

// Throws ModelLoadError: "cannot load the model in DIR: REASON", or for a bad option
// "--option: REASON".
std::unique_ptr<QuillvaneVoice::Transcriber> loadTranscriber(
    const std::string& modelPath, QuillvaneVoice::ModelArch arch,
    const std::vector<QuillvaneVoice::TranscriberOption>& options);

// The reason in the engine's "...(): Failed to load transcriber: REASON" line, if any.
std::string engineFailureReason(const std::string& engineOutput);

}  // namespace quillvane_cli

#endif  // QUILLVANE_CLI_MODEL_LOADER_H
