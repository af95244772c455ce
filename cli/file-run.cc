/*
 * Carries a list of input files through planning, transcription and output, and turns what
 * happened into an exit status. run() first settles what can fail cheaply (the output plan, the
 * document target, the output directory) and then calls transcribeInput() for one input after
 * another. That method opens the audio, has loadTranscriber() fill transcriber_ if it is still
 * empty, and sends the lines to the shared standard output writer or to an output of the input's
 * own. An input's own output is committed only after its transcription has ended without an error.
 */
#include "file-run.h"

#include <cstdio>
#include <filesystem>
#include <optional>

#include "audio-file-reader.h"
#include "file-transcriber.h"
#include "model-loader.h"
#include "stop-signal.h"
#include "transcript-output.h"
#include "transcript-writer.h"
#if QUILLVANE_CLI_DOCUMENTS
#include "app/document/app-identifiers.h"
#include "app/document/document-error.h"
#include "document-recorder.h"
#endif

namespace quillvane_cli {
namespace {

// The engine's own rate, so that it need not resample again; a document wants its own.
constexpr int kEngineRate = 16000;

}  // namespace

void report(const std::string& message) { std::fprintf(stderr, "quillvane-transcribe: %s\n", message.c_str()); }

int checkDocumentTarget(const std::string& path) {
#if QUILLVANE_CLI_DOCUMENTS
  const std::filesystem::path document(path);
  // A trailing slash leaves the path without a filename, so the suffix is taken from the parent:
  // "talk.ext/" has the parent path "talk.ext" and thus the extension ".ext".
  const std::filesystem::path named = document.has_filename() ? document : document.parent_path();
  if (named.extension() != quillvane::app::kPackageExtension) {
    report(std::string("--document needs a name ending in ") + quillvane::app::kPackageExtension);
    return kUsage;
  }
  try {
    DocumentRecorder::checkReplaceable(path);
  } catch (const quillvane::app::DocumentError& error) {
    report(std::string("cannot save the document: ") + error.what());
    return kInputFailed;
  }
  return kSuccess;
#else
  (void)path;
  report("this build cannot write documents (it was built without the application)");
  return kUsage;
#endif
}

// The options are kept by reference, so the caller's CliOptions must outlive this object.
FileRun::FileRun(const CliOptions& options, std::string modelPath)
    : options_(options), modelPath_(std::move(modelPath)) {}

FileRun::~FileRun() = default;

int FileRun::run() {
  try {
    plan_ = OutputPlan::make(options_);
  } catch (const UsageError& error) {
    report(error.what());
    return kUsage;
  }
  if (options_.document) {
    if (const int status = checkDocumentTarget(*options_.document); status != kSuccess) return status;
  }
  if (plan_.directoryToCreate) {
    std::error_code error;
    // With an error_code the call reports a failure without throwing, and a directory that exists
    // already is no error.
    std::filesystem::create_directories(*plan_.directoryToCreate, error);
    if (error) {
      report("cannot create the directory " + *plan_.directoryToCreate + ": " + error.message());
      return kInputFailed;
    }
  }
  TranscriptOutput standardOutput;
  TranscriptWriter standardWriter(standardOutput.stream(), options_.format, options_.files.size());
  int status = kSuccess;
  for (size_t i = 0; i < options_.files.size() && !stopRequested() && !standardOutput.failed(); ++i) {
    const int result = transcribeInput(i, &standardWriter);
    // Both statuses come from the model or its options, which the inputs share, so the next input
    // would fail the same way. Other failures are remembered while the loop goes on, and a later
    // success does not erase them: results 1, 0 end as 1.
    if (result == kNoModel || result == kUsage) return result;
    if (result != kSuccess) status = result;
  }
  standardWriter.finish();
  try {
    standardOutput.commit();
  } catch (const OutputError& error) {
    report(error.what());
    return kInputFailed;
  }
  // A failed input outweighs a stop, so status 1 stays 1 even when the run was interrupted.
  return stopRequested() && status != kInputFailed ? kInterruptedStatus : status;
}

bool FileRun::loadTranscriber(int& status) {
  // One transcriber serves the whole run; `status` is written only when loading fails.
  if (transcriber_) return true;
  try {
    transcriber_ = quillvane_cli::loadTranscriber(modelPath_, options_.arch, options_.engineOptions);
    return true;
  } catch (const ModelLoadError& error) {
    report(error.what());
    status = error.badOption() ? kUsage : kNoModel;
    return false;
  }
}

int FileRun::transcribeInput(size_t index, TranscriptWriter* standardWriter) {
  const std::string& input = options_.files[index];
  const std::string name = displayName(input);
  const int rate = options_.document ? 48000 : kEngineRate;
  // Opened and its first piece read before the model is loaded, so that inputs that cannot
  // be read never need it.
  std::optional<AudioInput> audio;
  std::vector<float> first;
  try {
    audio.emplace(input, rate);
    if (!audio->read(first)) {
      // A stop before the first samples is not the input's fault; run() turns it into the
      // interrupted status.
      if (stopRequested()) return kSuccess;
      report(name + ": contains no audio");
      return kInputFailed;
    }
  } catch (const AudioFileError& error) {
    report(name + ": " + error.what());
    return kInputFailed;
  }
  int status = kSuccess;
  if (!loadTranscriber(status)) return status;

  std::optional<TranscriptOutput> ownOutput;
  std::optional<TranscriptWriter> ownWriter;
  TranscriptWriter* writer = standardWriter;
  if (plan_.outputs[index]) {
    try {
      ownOutput.emplace(*plan_.outputs[index]);
    } catch (const OutputError& error) {
      report(error.what());
      return kInputFailed;
    }
    // This writer serves a single source, hence the count of 1, whereas the shared one is told the
    // number of all inputs.
    writer = &ownWriter.emplace(ownOutput->stream(), options_.format, 1);
  }
  FileTranscriber::LineObserver lineObserver;
  FileTranscriber::AudioObserver audioObserver;
#if QUILLVANE_CLI_DOCUMENTS
  std::optional<DocumentRecorder> recorder;
  if (options_.document) {
    recorder.emplace();
    // The observers refer to the local recorder, so they may be used only while this call runs.
    lineObserver = [&recorder](const OutputLine& line) { recorder->addLine(line); };
    audioObserver = [&recorder](std::span<const float> samples, int sampleRate) {
      recorder->addAudio(samples, sampleRate);
    };
  }
#endif
  try {
    FileTranscriber(*transcriber_, options_.batch, options_.progress, lineObserver, audioObserver)
        .transcribe(input, *audio, std::move(first), *writer);
  } catch (const AudioFileError& error) {
    report(name + ": " + error.what());
    return kInputFailed;
  } catch (const std::exception& error) {
    report(name + ": transcription failed: " + error.what());
    return kInputFailed;
  }
  if (ownOutput) {
    try {
      ownWriter->finish();
      ownOutput->commit();
    } catch (const OutputError& error) {
      report(error.what());
      return kInputFailed;
    }
  }
#if QUILLVANE_CLI_DOCUMENTS
  // Saved after the transcript is committed, so a failure here leaves the transcript in place.
  if (recorder) {
    try {
      recorder->save(*options_.document);
    } catch (const std::exception& error) {
      report(std::string("cannot save the document: ") + error.what());
      return kInputFailed;
    }
  }
#endif
  return kSuccess;
}

}  // namespace quillvane_cli
