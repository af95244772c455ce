// quillvane-transcribe: transcribes audio and video files, standard input, the microphone or
// the system audio on this computer, with line times and speaker labels (see --help).
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "binding/quillvane-error.h"
#include "binding/transcriber.h"
#include "cli-options.h"
#include "file-run.h"
#include "live-transcriber.h"
#include "model-loader.h"
#if QUILLVANE_CLI_DOCUMENTS
#include "both-sources-recorder.h"
#endif
#include "model-locator.h"
#include "stop-signal.h"
#include "transcript-output.h"
#include "transcript-writer.h"

namespace {

namespace fs = std::filesystem;
using namespace quillvane_cli;

// A closed standard descriptor is taken by /dev/null, opened so that writes to it fail
// (standard output) and so that no file the tool opens later takes its number.
void occupyClosedStandardDescriptors() {
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
}

// The model directory to load, or nothing after reporting why there is none.
std::optional<std::string> resolveModel(const CliOptions& options) {
  if (options.modelPath) {
    std::error_code error;
    if (!fs::is_directory(*options.modelPath, error)) {
      report("model directory not found: " + *options.modelPath);
      return std::nullopt;
    }
    return *options.modelPath;
  }
  if (const auto found = findDefaultModelDirectory()) return found->string();
  report("no model found: give --model DIR or set QUILLVANE_MODEL_PATH");
  return std::nullopt;
}

int commitOutput(TranscriptOutput& output) {
  try {
    output.commit();
  } catch (const OutputError& error) {
    report(error.what());
    return kInputFailed;
  }
  return kSuccess;
}

int runLive(const CliOptions& options, const std::string& modelPath) {
  if (options.document) {
    if (const int status = checkDocumentTarget(*options.document); status != kSuccess) return status;
  }
  std::optional<TranscriptOutput> file;
  if (options.output) {
    try {
      file.emplace(*options.output);
    } catch (const OutputError& error) {
      report(error.what());
      return kInputFailed;
    }
  }
  TranscriptOutput standardOutput;
  TranscriptOutput& output = file ? *file : standardOutput;
  TranscriptWriter writer(output.stream(), options.format, 1);
  if (options.live == LiveSource::both) {
#if QUILLVANE_CLI_DOCUMENTS
    const int status = recordBothSources(modelPath, options.engineOptions, options.duration, options.document, writer);
    // Nothing was recorded: no output to put in place.
    if (status != kSuccess && status != kInputFailed) return status;
    writer.finish();
    const int written = commitOutput(output);
    return status != kSuccess ? status : written;
#else
    report("this build cannot record both sources (it was built without the application)");
    return kUsage;
#endif
  }
  const std::string what = options.live == LiveSource::monitor ? "the system audio" : "the microphone";
  try {
    transcribeLive(options.live, modelPath, options.arch, options.engineOptions, options.duration, writer);
  } catch (const ModelLoadError& error) {
    report(error.what());
    return error.badOption() ? kUsage : kNoModel;
  } catch (const QuillvaneVoice::QuillvaneError& error) {
    // The binding reports an unreachable audio server as a refused microphone permission.
    if (error.message() == "Microphone permission denied") {
      report("cannot capture " + what + ": the audio server cannot be reached (is PulseAudio or PipeWire running?)");
      return kNoAudioServer;
    }
    report(error.message());
    return kNoModel;
  } catch (const std::exception& error) {
    report("cannot capture " + what + ": " + error.what());
    return kNoAudioServer;
  }
  writer.finish();
  return commitOutput(output);
}

int run(int argc, char** argv) {
  occupyClosedStandardDescriptors();
  CliOptions options;
  try {
    options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    report(error.what());
    return kUsage;
  }
  if (options.help || options.version) {
    TranscriptOutput standardOutput;
    if (options.help) {
      standardOutput.stream() << usageText();
    } else {
      standardOutput.stream() << "quillvane-transcribe " << QUILLVANE_VERSION << " (engine interface "
                              << QuillvaneVoice::quillvaneHeaderVersion << ")\n";
    }
    return commitOutput(standardOutput);
  }
  installStopHandlers();
  const std::optional<std::string> modelPath = resolveModel(options);
  if (!modelPath) return kNoModel;
  // The default model writes about five tokens a second and fast talkers reach seven, above
  // the engine's default budget of 6.5; an --option of the same name still overrides this.
  if (!options.modelPath) options.engineOptions.insert(options.engineOptions.begin(), {"max_tokens_per_second", "10"});
  if (options.live != LiveSource::none) return runLive(options, *modelPath);
  return FileRun(options, *modelPath).run();
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& error) {
    report(error.what());
  } catch (...) {
    report("unexpected failure");
  }
  return kInputFailed;
}
