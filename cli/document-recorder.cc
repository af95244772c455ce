/*
 * Fills one TranscriptDocument from a single input and writes it as a package. The constructor
 * starts the session and its recording block, addAudio and addLine add to them as transcription
 * proceeds, and save() completes the audio, renders the text and writes a snapshot. save() belongs
 * last, because it draws the remaining samples out of the resampler and sets the session's end.
 */
#include "document-recorder.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>

#include "app/document/app-identifiers.h"
#include "app/document/document-error.h"
#include "app/document/document-json.h"
#include "app/document/package-reader.h"
#include "app/document/package-writer.h"
#include "app/document/recording-block.h"
#include "app/document/transcript-text-renderer.h"

namespace quillvane_cli {

using namespace quillvane::app;

namespace {

[[noreturn]] void notADocument(const std::string& path, const std::string& why) {
  throw DocumentError(DocumentError::Code::fileWriteUnknown, path + " exists and is not a document package (" + why +
                                                                 "); only an earlier document is replaced");
}

// The package's data, or nothing when it has no regular "transcript.json".
std::optional<std::string> documentData(const std::filesystem::path& package) {
  struct stat status {};
  const std::filesystem::path data = package / PackageReader::kDataMember;
  // lstat does not follow links, so a symbolic link in the data file's place counts as no data.
  if (::lstat(data.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  std::ifstream in(data, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

DocumentRecorder::DocumentRecorder() {
  document_.startSession();
  start_ = document_.sessionStartTime().value_or(currentTimestamp());
  // Starting from the session's start lets an input without lines end with its audio.
  lastLineEnd_ = start_;
  document_.appendRecordingBlock(start_);
}

void DocumentRecorder::checkReplaceable(const std::string& path) {
  namespace fs = std::filesystem;
  // "Name.quillvane/" names the package "Name.quillvane".
  const fs::path package = fs::path(path).has_filename() ? fs::path(path) : fs::path(path).parent_path();
  struct stat status {};
  // With a trailing slash removed above, lstat sees a symbolic link itself, so a link to an
  // earlier document is refused as not a directory.
  if (::lstat(package.c_str(), &status) != 0) return;  // nothing there yet
  if (!S_ISDIR(status.st_mode)) notADocument(path, "not a directory");
  if (package.extension() != kPackageExtension) {
    notADocument(path, std::string("its name does not end in ") + kPackageExtension);
  }
  const std::optional<std::string> data = documentData(package);
  if (!data) notADocument(path, std::string("it has no ") + PackageReader::kDataMember);
  try {
    // The decoded value is dropped; what counts is whether decoding throws.
    DocumentJson::decode(*data);
  } catch (const DocumentError&) {
    notADocument(path, std::string("its ") + PackageReader::kDataMember + " is not document data");
  }
}

void DocumentRecorder::addAudio(std::span<const float> samples, int sampleRate) {
  if (sampleRate == kSampleRate) {
    document_.appendSystemAudio(samples);
    return;
  }
  // One resampler serves successive pieces at the same rate, so the conversion carries on across
  // their borders; save() collects what it still holds.
  if (!resampler_ || resamplerRate_ != sampleRate) {
    resampler_ = std::make_unique<MonoResampler>(sampleRate, kSampleRate);
    resamplerRate_ = sampleRate;
  }
  std::vector<float> converted;
  resampler_->convert(samples, converted);
  document_.appendSystemAudio(converted);
}

void DocumentRecorder::addLine(const OutputLine& line) {
  TranscriptLine documentLine;
  documentLine.id = line.id;
  // A completed line ends with a line feed, which separates it from the next in the text.
  documentLine.text = line.text + "\n";
  documentLine.startTime = start_ + line.start;
  documentLine.duration = line.duration;
  // Index 0 can be a real speaker, so this flag, not the index, tells whether the speaker is
  // known.
  documentLine.hasSpeakerId = line.speakerIndex.has_value();
  documentLine.speakerIndex = line.speakerIndex.value_or(0);
  // Imported audio is transcribed on a stream whose lines count as the microphone's.
  documentLine.source = Source::microphone;
  // The end time is read before the line is moved away below. The maximum keeps the latest end
  // even if a later line ends earlier.
  lastLineEnd_ = std::max(lastLineEnd_, documentLine.endTime());
  document_.addLine(std::move(documentLine));
}

void DocumentRecorder::save(const std::string& path) {
  checkReplaceable(path);
  if (resampler_) {
    std::vector<float> rest;
    // Empty input draws out the samples the resampler still holds. This must precede the padding,
    // or the microphone channel would come out shorter than the system channel.
    resampler_->convert({}, rest);
    document_.appendSystemAudio(rest);
  }
  // Silence beside the audio, as the application records an imported file.
  std::vector<RecordingBlock> blocks = document_.recording().copyBlocks();
  // The constructor appended a block, so back() is valid. This is a copy's block, and the change
  // counts once setBlocks() puts the copy back.
  RecordingBlock& block = blocks.back();
  // addAudio feeds the system channel alone, so 96000 samples there against 0 here add 96000
  // samples of silence, 2 s at 48 kHz.
  block.micAudio.appendSilence(block.systemAudio.size() - block.micAudio.size());
  // Read before the blocks are moved away, since `block` refers into them.
  const Timestamp audioEnd = block.endTime();
  document_.recording().setBlocks(std::move(blocks));

  AttributedText text;
  TranscriptTextRenderer().renderPendingLines(document_, text);
  // A last line may be timed past the audio; the later of the two ends closes the session. This is
  // set before the snapshot, which is what the writer receives.
  document_.setSessionEndTime(std::max(audioEnd, lastLineEnd_));
  document_.updateSnapshot();
  std::ostream silent(nullptr);  // the save notices would mix with the transcript
  PackageWriter::write(document_.snapshot(), path, document_.saveAudioToFile(), silent);
}

}  // namespace quillvane_cli
