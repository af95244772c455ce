/*
 * Runs a model load with standard error captured, because the engine prints the reason for a
 * failure there. runModelLoad() picks that reason out of the captured text and throws it as a
 * ModelLoadError, marked as a bad option or a bad model; after a success it prints the text again.
 * loadTranscriber() wraps the building of a Transcriber in it.
 */
#include "model-loader.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "binding/quillvane-error.h"

namespace quillvane_cli {
namespace {

using QuillvaneVoice::QuillvaneError;

// Standard error redirected into a memory file for the lifetime of the object; what was
// written is then available from text().
class CapturedStandardError {
 public:
  // The flush sends text buffered earlier to the old target. The redirection affects the whole
  // process, other threads included. If the memory file cannot be made, standard error stays as it
  // is and text() returns nothing.
  CapturedStandardError() {
    std::fflush(stderr);
    file_ = ::memfd_create("quillvane-engine-log", MFD_CLOEXEC);
    saved_ = file_ >= 0 ? ::dup(STDERR_FILENO) : -1;
    if (saved_ >= 0) ::dup2(file_, STDERR_FILENO);
  }
  ~CapturedStandardError() { restore(); }

  // Restores standard error and returns what was written meanwhile.
  std::string text() {
    restore();
    std::string captured;
    if (file_ < 0) return captured;
    char buffer[4096];
    ssize_t got = 0;
    // Reads at explicit offsets, as the file position stands at the end of what was written.
    for (off_t at = 0; (got = ::pread(file_, buffer, sizeof buffer, at)) > 0; at += got) captured.append(buffer, got);
    return captured;
  }

 private:
  // May run twice, from text() and from the destructor; saved_ is -1 after the first time. The
  // flush comes before the switch, so buffered text still lands in the memory file.
  void restore() {
    std::fflush(stderr);
    if (saved_ >= 0) {
      ::dup2(saved_, STDERR_FILENO);
      ::close(saved_);
      saved_ = -1;
    }
  }

  int file_ = -1;
  int saved_ = -1;
};

bool isOptionFailure(const std::string& reason) {
  for (const char* prefix : {"Unknown transcriber option: ", "Invalid boolean string: ", "Invalid float string: ",
                             "Invalid int32_t string: ", "Invalid size_t string: ", "Input is null"}) {
    // Searching backwards from position 0 matches only at the start of the text.
    if (reason.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string engineFailureReason(const std::string& engineOutput) {
  static const std::string kMarker = "Failed to load transcriber: ";
  std::istringstream lines(engineOutput);
  std::string reason;
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find(kMarker);
    // The last marked line wins, and text before the marker is dropped: "x Failed to load
    // transcriber: bad file" gives "bad file". Without a marker the result is empty, and the
    // caller uses the exception's message.
    if (at != std::string::npos) reason = line.substr(at + kMarker.size());
  }
  return reason;
}

void runModelLoad(const std::string& modelPath, const std::function<void()>& load) {
  CapturedStandardError captured;
  try {
    load();
  } catch (const QuillvaneError& error) {
    // text() also restores standard error before anything is thrown.
    std::string reason = engineFailureReason(captured.text());
    if (reason.empty()) reason = error.message();
    if (isOptionFailure(reason)) throw ModelLoadError("--option: " + reason, true);
    throw ModelLoadError("cannot load the model in " + modelPath + ": " + reason, false);
  }
  // Anything else the engine wrote (its diagnostics when asked for) goes where it was going.
  const std::string text = captured.text();
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::unique_ptr<QuillvaneVoice::Transcriber> loadTranscriber(
    const std::string& modelPath, QuillvaneVoice::ModelArch arch,
    const std::vector<QuillvaneVoice::TranscriberOption>& options) {
  std::unique_ptr<QuillvaneVoice::Transcriber> transcriber;
  runModelLoad(modelPath,
               [&] { transcriber = std::make_unique<QuillvaneVoice::Transcriber>(modelPath, arch, options); });
  return transcriber;
}

}  // namespace quillvane_cli
