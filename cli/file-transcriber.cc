/*
 * Feeds the audio of one input to the engine and hands the finished lines to a writer and, if set,
 * to an observer. transcribe() resets the speaker numbering, opens the source on the writer, and
 * runs either batch() or stream(), which both return the number of samples used. Both pass their
 * lines through deliver(), which keeps the numbering in speakers_. An exception from either leaves
 * the source without its endSource call.
 */
#include "file-transcriber.h"

#include <algorithm>
#include <optional>
#include <stdexcept>

#include "output-plan.h"
#include "progress-bar.h"
#include "stop-signal.h"

namespace quillvane_cli {
namespace {

using namespace QuillvaneVoice;

// Gives an empty string for text of blanks alone. For "  hi \n" the first kept index is 2 and the
// last 3, so 3 - 2 + 1 = 2 characters are copied.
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

FileTranscriber::FileTranscriber(Transcriber& transcriber, bool batch, bool progress, LineObserver lines,
                                 AudioObserver audio)
    : transcriber_(transcriber),
      batch_(batch),
      progress_(progress),
      lineObserver_(std::move(lines)),
      audioObserver_(std::move(audio)) {}

// The engine's speaker indices run on across the inputs of one transcriber; each input's
// labels are renumbered from 0 in the order its speakers first speak.
void FileTranscriber::deliver(OutputLine line, TranscriptWriter& writer) {
  if (line.speakerIndex) {
    auto known = std::find(speakers_.begin(), speakers_.end(), *line.speakerIndex);
    // The position in speakers_ is the new label: engine indices 4, 7, 4 become 0, 1, 0. insert()
    // may move the storage, so its returned iterator replaces the old one.
    if (known == speakers_.end()) known = speakers_.insert(speakers_.end(), *line.speakerIndex);
    line.speakerIndex = static_cast<uint32_t>(known - speakers_.begin());
  }
  writer.addLine(line);
  if (lineObserver_) lineObserver_(line);
}

double FileTranscriber::transcribe(const std::string& name, AudioInput& input, std::vector<float> first,
                                   TranscriptWriter& writer) {
  speakers_.clear();
  writer.beginSource(name);
  const size_t transcribed = batch_ ? batch(input, first, writer) : stream(name, input, first, writer);
  const double seconds = static_cast<double>(transcribed) / input.sampleRate();
  writer.endSource(seconds);
  return seconds;
}

size_t FileTranscriber::batch(AudioInput& input, std::vector<float>& samples, TranscriptWriter& writer) {
  if (audioObserver_) audioObserver_(samples, input.sampleRate());
  // Emptied after each round, so that the observer and `samples` get just the newly read piece. A
  // stop ends the reading, but what was gathered is still transcribed.
  for (std::vector<float> more; !stopRequested() && input.read(more); more.clear()) {
    if (audioObserver_) audioObserver_(more, input.sampleRate());
    samples.insert(samples.end(), more.begin(), more.end());
  }
  const Transcript transcript = transcriber_.transcribeWithoutStreaming(samples, input.sampleRate());
  for (const TranscriptLine& line : transcript.lines) deliver(outputLineFrom(line), writer);
  return samples.size();
}

size_t FileTranscriber::stream(const std::string& name, AudioInput& input, std::vector<float>& samples,
                               TranscriptWriter& writer) {
  ProgressBar bar(progress_, displayName(name), input.totalSeconds());
  std::optional<std::string> failure;
  // Declared after `bar` and `failure`, so it is destroyed before them even on an exception; its
  // listener refers to both.
  std::unique_ptr<Stream> stream = transcriber_.createStream(0.5, 0);
  stream->addListener([&](const TranscriptEvent& event) {
    if (const auto* completed = std::get_if<LineCompleted>(&event)) {
      bar.clear();
      deliver(outputLineFrom(completed->line), writer);
    } else if (const auto* error = std::get_if<TranscriptError>(&event)) {
      // Kept until the stream is closed and thrown then, rather than out of the engine's callback;
      // the last error wins.
      failure = error->errorDescription();
    }
  });
  stream->start();
  const int rate = input.sampleRate();
  // Blocks of 100 ms, as a live source would deliver them.
  const size_t block = static_cast<size_t>(std::max(1, rate / 10));
  size_t transcribed = 0;
  do {
    if (audioObserver_) audioObserver_(samples, rate);
    const std::span<const float> piece(samples);
    for (size_t at = 0; at < piece.size(); at += block) {
      stream->addAudio(piece.subspan(at, std::min(block, piece.size() - at)), rate);
    }
    transcribed += samples.size();
    bar.update(static_cast<double>(transcribed) / rate);
    samples.clear();
  } while (!stopRequested() && input.read(samples));
  // Completes the lines heard so far.
  stream->stop();
  bar.clear();
  stream->close();
  if (failure) throw std::runtime_error(*failure);
  return transcribed;
}

}  // namespace quillvane_cli
