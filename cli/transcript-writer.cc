/*
 * Each source goes through beginSource, its addLine calls and endSource, and one finish follows
 * the last source. Text and captions reach the stream inside addLine, while JSON lines collect in
 * lines_ and become one object in endSource. Two counters carry over between sources: begun_
 * decides whether a blank line precedes a header, and jsonWritten_ decides whether an object opens
 * the shared array or follows a comma.
 */
#include "transcript-writer.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "app/document/subrip-time.h"
#include "core/quillvane-utils/speaker-label.h"

namespace quillvane_cli {
namespace {

// Seconds to the millisecond, so that JSON shows 1.25 rather than the float's digits; the
// same rounding as the times in text and captions.
double milliseconds(double seconds) {
  return static_cast<double>(quillvane::app::roundedMilliseconds(seconds)) / 1000.0;
}

std::string timeText(double seconds, char separator) { return quillvane::app::formatSubRipTime(seconds, separator); }

}  // namespace

std::string speakerLabel(uint32_t speakerIndex) { return quillvane::speaker_label(speakerIndex); }

TranscriptWriter::TranscriptWriter(std::ostream& out, OutputFormat format, size_t sources)
    : out_(out), format_(format), sources_(sources) {}

void TranscriptWriter::beginSource(const std::string& name) {
  name_ = name;
  // Cue numbers restart at 1 for each source. Clearing lines_ also drops the lines of an earlier
  // source that never reached endSource, so they cannot leak into this one.
  cue_ = 0;
  lines_.clear();
  if (sources_ > 1 && format_ != OutputFormat::json) {
    out_ << (begun_ > 0 ? "\n" : "") << "==> " << name << " <==\n";
  }
  ++begun_;
}

void TranscriptWriter::addLine(const OutputLine& line) {
  switch (format_) {
    case OutputFormat::txt:
      writeText(line);
      break;
    case OutputFormat::srt:
      writeCaption(line);
      break;
    case OutputFormat::json:
      lines_.push_back(line);
      break;
  }
}

void TranscriptWriter::writeText(const OutputLine& line) {
  out_ << '[' << timeText(line.start, '.') << " --> " << timeText(line.start + line.duration, '.') << ']';
  if (line.speakerIndex) out_ << ' ' << speakerLabel(*line.speakerIndex) << ':';
  if (!line.text.empty()) out_ << ' ' << line.text;
  // The flush lets a reader of the output see each line as soon as it completes.
  out_ << std::endl;
}

// Lines without text make no cue and use no number.
void TranscriptWriter::writeCaption(const OutputLine& line) {
  if (line.text.empty()) return;
  out_ << ++cue_ << '\n' << timeText(line.start, ',') << " --> " << timeText(line.start + line.duration, ',') << '\n';
  if (line.speakerIndex) out_ << speakerLabel(*line.speakerIndex) << ": ";
  out_ << line.text << "\n\n" << std::flush;
}

void TranscriptWriter::endSource(double seconds) {
  if (format_ == OutputFormat::json) writeJson(seconds);
}

void TranscriptWriter::writeJson(double seconds) {
  // Lines may be added out of time order. The stable sort keeps lines with equal starts in the
  // order they were added.
  std::stable_sort(lines_.begin(), lines_.end(),
                   [](const OutputLine& a, const OutputLine& b) { return a.start < b.start; });
  nlohmann::ordered_json document;
  document["source"] = name_;
  document["duration"] = milliseconds(seconds);
  document["lines"] = nlohmann::ordered_json::array();
  for (const OutputLine& line : lines_) {
    nlohmann::ordered_json entry;
    entry["id"] = line.id;
    entry["start"] = milliseconds(line.start);
    // The sum is rounded, not its parts: start 1.0004 and duration 1.0004 give 2.001, where
    // rounded parts would add up to 2.
    entry["end"] = milliseconds(line.start + line.duration);
    entry["text"] = line.text;
    entry["speakerIndex"] = line.speakerIndex ? nlohmann::ordered_json(*line.speakerIndex) : nullptr;
    entry["speaker"] = line.speakerIndex ? nlohmann::ordered_json(speakerLabel(*line.speakerIndex)) : nullptr;
    document["lines"].push_back(std::move(entry));
  }
  // The replace handler turns invalid UTF-8 in a name or text into U+FFFD; the default handler
  // would throw and lose the whole document.
  std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (sources_ > 1) {
    // An element of the array, which opens with the first source that completed.
    std::string indented = jsonWritten_ == 0 ? "[\n  " : ",\n  ";
    // Line breaks inside strings are already escaped by dump, so the extra indent touches only the
    // layout.
    for (char c : text) {
      indented += c;
      if (c == '\n') indented += "  ";
    }
    out_ << indented << std::flush;
  } else {
    out_ << text << std::endl;
  }
  ++jsonWritten_;
}

void TranscriptWriter::finish() {
  if (format_ != OutputFormat::json || sources_ <= 1) return;
  // Still an array when no source completed.
  out_ << (jsonWritten_ > 0 ? "\n]" : "[]") << std::endl;
}

}  // namespace quillvane_cli
