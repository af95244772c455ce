#include "document-recorder.h"

#include <filesystem>
#include <ostream>

#include "app/document/document-error.h"
#include "app/document/package-reader.h"
#include "app/document/package-writer.h"
#include "app/document/recording-block.h"
#include "app/document/transcript-text-renderer.h"
#include "media-decoder.h"

namespace quillvane_cli {

using namespace quillvane::app;

DocumentRecorder::DocumentRecorder(const DecodedAudio& audio) {
  constexpr int kDocumentRate = static_cast<int>(RecordingBlock::kSampleRate);
  const std::vector<float> samples = resampleMono(audio.samples, audio.sampleRate, kDocumentRate);
  document_.startSession();
  start_ = document_.sessionStartTime().value_or(currentTimestamp());
  document_.appendRecordingBlock(start_);
  document_.appendSystemAudio(samples);
  document_.appendMicAudio(std::vector<float>(samples.size(), 0.0f));
}

void DocumentRecorder::addLine(const OutputLine& line) {
  TranscriptLine documentLine;
  documentLine.id = line.id;
  // A completed line ends with a line feed, which separates it from the next in the text.
  documentLine.text = line.text + "\n";
  documentLine.startTime = start_ + line.start;
  documentLine.duration = line.duration;
  documentLine.hasSpeakerId = line.speakerIndex.has_value();
  documentLine.speakerIndex = line.speakerIndex.value_or(0);
  // Imported audio is transcribed on a stream whose lines count as the microphone's.
  documentLine.source = Source::microphone;
  document_.addLine(std::move(documentLine));
}

void DocumentRecorder::save(const std::string& path) {
  namespace fs = std::filesystem;
  // Saving replaces what is at the path; only an earlier document may be replaced.
  std::error_code error;
  const fs::file_status status = fs::symlink_status(path, error);
  const bool isPackage = fs::is_directory(status) &&
                         fs::is_regular_file(fs::symlink_status(fs::path(path) / PackageReader::kDataMember, error));
  if (fs::exists(status) && !isPackage) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "exists and is not a document package");
  }
  AttributedText text;
  TranscriptTextRenderer().renderPendingLines(document_, text);
  document_.setSessionEndTime(currentTimestamp());
  document_.updateSnapshot();
  std::ostream silent(nullptr);  // the save notices would mix with the transcript
  PackageWriter::write(document_.snapshot(), path, document_.saveAudioToFile(), silent);
}

}  // namespace quillvane_cli
