#include "file-transcriber.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "progress-bar.h"

namespace quillvane_cli {
namespace {

using namespace QuillvaneVoice;

std::string trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

OutputLine outputLineFrom(const TranscriptLine& line) {
  OutputLine out;
  out.id = line.lineId;
  out.start = line.startTime;
  out.duration = line.duration;
  out.text = trimmed(line.text);
  if (line.hasSpeakerId) out.speakerIndex = line.speakerIndex;
  return out;
}

FileTranscriber::FileTranscriber(Transcriber& transcriber, bool batch, bool progress, LineObserver observer)
    : transcriber_(transcriber), batch_(batch), progress_(progress), observer_(std::move(observer)) {}

void FileTranscriber::deliver(const OutputLine& line, TranscriptWriter& writer) {
  writer.addLine(line);
  if (observer_) observer_(line);
}

void FileTranscriber::transcribe(const std::string& name, const DecodedAudio& audio, TranscriptWriter& writer) {
  writer.beginSource(name);
  if (batch_) {
    batch(audio, writer);
  } else {
    stream(name, audio, writer);
  }
  writer.endSource(audio.seconds());
}

void FileTranscriber::batch(const DecodedAudio& audio, TranscriptWriter& writer) {
  const Transcript transcript = transcriber_.transcribeWithoutStreaming(audio.samples, audio.sampleRate);
  for (const TranscriptLine& line : transcript.lines) deliver(outputLineFrom(line), writer);
}

void FileTranscriber::stream(const std::string& name, const DecodedAudio& audio, TranscriptWriter& writer) {
  ProgressBar bar(progress_, name);
  std::optional<std::string> failure;
  std::unique_ptr<Stream> stream = transcriber_.createStream(0.5, 0);
  stream->addListener([&](const TranscriptEvent& event) {
    if (const auto* completed = std::get_if<LineCompleted>(&event)) {
      bar.clear();
      deliver(outputLineFrom(completed->line), writer);
    } else if (const auto* error = std::get_if<TranscriptError>(&event)) {
      failure = error->errorDescription();
    }
  });
  stream->start();
  // Blocks of 100 ms, as a live source would deliver them.
  const size_t block = static_cast<size_t>(std::max(1, audio.sampleRate / 10));
  const std::span<const float> samples(audio.samples);
  for (size_t at = 0; at < samples.size(); at += block) {
    stream->addAudio(samples.subspan(at, std::min(block, samples.size() - at)), audio.sampleRate);
    bar.update(static_cast<double>(at + block) / static_cast<double>(samples.size()));
  }
  stream->stop();
  bar.clear();
  stream->close();
  if (failure) throw std::runtime_error(*failure);
}

}  // namespace quillvane_cli
