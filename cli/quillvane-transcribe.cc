// quillvane-transcribe: transcribes audio and video files, the microphone or the system
// audio on this computer, with line times and speaker labels (see --help).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio-file-reader.h"
#include "binding/quillvane-error.h"
#include "binding/transcriber.h"
#include "cli-options.h"
#include "file-transcriber.h"
#include "live-transcriber.h"
#include "media-decoder.h"
#if QUILLVANE_CLI_DOCUMENTS
#include "app/document/document-error.h"
#include "both-sources-recorder.h"
#include "document-recorder.h"
#endif
#include "model-locator.h"
#include "transcript-writer.h"

namespace {

namespace fs = std::filesystem;
using namespace quillvane_cli;

enum ExitStatus { kSuccess = 0, kInputFailed = 1, kUsage = 2, kNoModel = 3, kNoAudioServer = 4 };

void report(const std::string& message) { std::fprintf(stderr, "quillvane-transcribe: %s\n", message.c_str()); }

const char* extensionOf(OutputFormat format) {
  switch (format) {
    case OutputFormat::srt:
      return ".srt";
    case OutputFormat::json:
      return ".json";
    case OutputFormat::txt:
      break;
  }
  return ".txt";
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

// An output file opened for writing, or standard output.
class Output {
 public:
  bool open(const std::optional<std::string>& path) {
    if (!path) return true;
    file_.open(*path, std::ios::binary | std::ios::trunc);
    if (!file_) report("cannot write " + *path);
    return static_cast<bool>(file_);
  }
  std::ostream& stream() { return file_.is_open() ? static_cast<std::ostream&>(file_) : std::cout; }

 private:
  std::ofstream file_;
};

class FileRun {
 public:
  FileRun(const CliOptions& options, std::string modelPath) : options_(options), modelPath_(std::move(modelPath)) {}

  int run() {
    std::error_code ignored;
    const bool perFileOutputs =
        options_.output && (options_.files.size() > 1 || fs::is_directory(*options_.output, ignored));
    if (perFileOutputs) {
      std::error_code error;
      fs::create_directories(*options_.output, error);
      if (!fs::is_directory(*options_.output, error)) {
        report("with several files, -o names a directory: cannot create " + *options_.output);
        return kInputFailed;
      }
    }
    Output shared;
    if (!perFileOutputs && !shared.open(options_.output)) return kInputFailed;
    TranscriptWriter sharedWriter(shared.stream(), options_.format, options_.files.size());
    int status = kSuccess;
    for (const std::string& file : options_.files) {
      const int result = perFileOutputs ? transcribeToOwnFile(file) : transcribe(file, sharedWriter);
      if (result == kNoModel) return kNoModel;
      if (result != kSuccess) status = result;
    }
    sharedWriter.finish();
    return status;
  }

 private:
  int transcribeToOwnFile(const std::string& file) {
    const fs::path path = fs::path(*options_.output) / (fs::path(file).stem().string() + extensionOf(options_.format));
    Output output;
    if (!output.open(path.string())) return kInputFailed;
    TranscriptWriter writer(output.stream(), options_.format, 1);
    return transcribe(file, writer);
  }

  int transcribe(const std::string& file, TranscriptWriter& writer) {
    DecodedAudio audio;
    try {
      audio = readAudioFile(file);
    } catch (const AudioFileError& error) {
      report(file + ": " + error.what());
      return kInputFailed;
    }
    if (!loadTranscriber()) return kNoModel;
    if (options_.document) return transcribeToDocument(file, audio, writer);
    return transcribeLoaded(file, audio, writer);
  }

  // Transcribes with the loaded transcriber; `observer`, when given, sees every line.
  int transcribeLoaded(const std::string& file, const DecodedAudio& audio, TranscriptWriter& writer,
                       FileTranscriber::LineObserver observer = {}) {
    try {
      FileTranscriber(*transcriber_, options_.batch, options_.progress, std::move(observer))
          .transcribe(file, audio, writer);
    } catch (const std::exception& error) {
      report(file + ": transcription failed: " + error.what());
      return kInputFailed;
    }
    return kSuccess;
  }

  // Transcribes as usual and saves the lines with the audio as a document package.
  int transcribeToDocument(const std::string& file, const DecodedAudio& audio, TranscriptWriter& writer) {
#if QUILLVANE_CLI_DOCUMENTS
    std::optional<DocumentRecorder> recorder;
    try {
      recorder.emplace(audio);
    } catch (const MediaError& error) {
      report(file + ": " + error.what());
      return kInputFailed;
    }
    const int status =
        transcribeLoaded(file, audio, writer, [&recorder](const OutputLine& line) { recorder->addLine(line); });
    if (status != kSuccess) return status;
    try {
      recorder->save(*options_.document);
    } catch (const quillvane::app::DocumentError& error) {
      report("cannot save the document " + *options_.document + ": " + error.what());
      return kInputFailed;
    }
    return kSuccess;
#else
    (void)file, (void)audio, (void)writer;
    report("this build cannot write documents (it was built without the application)");
    return kUsage;
#endif
  }

  // Loaded on the first readable file, so that bad files alone never need the model.
  bool loadTranscriber() {
    if (transcriber_) return true;
    try {
      transcriber_ = std::make_unique<QuillvaneVoice::Transcriber>(modelPath_, options_.arch, options_.engineOptions);
      return true;
    } catch (const QuillvaneVoice::QuillvaneError& error) {
      report("cannot load the model in " + modelPath_ + ": " + error.message());
      return false;
    }
  }

  const CliOptions& options_;
  const std::string modelPath_;
  std::unique_ptr<QuillvaneVoice::Transcriber> transcriber_;
};

int runLive(const CliOptions& options, const std::string& modelPath) {
  Output output;
  if (!output.open(options.output)) return kInputFailed;
  TranscriptWriter writer(output.stream(), options.format, 1);
  if (options.live == LiveSource::both) {
#if QUILLVANE_CLI_DOCUMENTS
    const int status = recordBothSources(modelPath, options.engineOptions, options.duration, options.document, writer);
    writer.finish();
    return status;
#else
    report("this build cannot record both sources (it was built without the application)");
    return kUsage;
#endif
  }
  try {
    transcribeLive(options.live, modelPath, options.arch, options.engineOptions, options.duration, writer);
  } catch (const QuillvaneVoice::QuillvaneError& error) {
    const bool unreachable = error.message() == "Microphone permission denied";
    report(unreachable ? "cannot reach the audio server (" + error.message() + ")" : error.message());
    return unreachable ? kNoAudioServer : kNoModel;
  } catch (const std::exception& error) {
    report(std::string("audio capture failed: ") + error.what());
    return kNoAudioServer;
  }
  writer.finish();
  return kSuccess;
}

int run(int argc, char** argv) {
  CliOptions options;
  try {
    options = parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const UsageError& error) {
    report(error.what());
    return kUsage;
  }
  if (options.help) {
    std::cout << usageText();
    return kSuccess;
  }
  if (options.version) {
    std::cout << "quillvane-transcribe " << QUILLVANE_VERSION << " (engine interface "
              << QuillvaneVoice::quillvaneHeaderVersion << ")\n";
    return kSuccess;
  }
  // Before any thread exists, so that every thread leaves the stop signals to the waiter.
  if (options.live != LiveSource::none) blockStopSignals();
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
