#include "app/document/caption-exporter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/document/document-error.h"
#include "app/document/durable-file.h"

namespace quillvane::app {
namespace {

// Truncates toward zero, saturating where a time is too large to print.
long long field(double value) {
  if (std::isnan(value)) return 0;
  return static_cast<long long>(std::clamp(value, -1e15, 1e15));
}

}  // namespace

std::string CaptionExporter::formatTime(double t) {
  char text[96];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld,%03lld", field(t / 3600.0),
                field(std::fmod(t, 3600.0) / 60.0), field(std::fmod(t, 60.0)),
                field((t - std::floor(t)) * 1000.0));
  return text;
}

std::string CaptionExporter::makeCaptions(const std::vector<TranscriptLine>& lines, Timestamp baseTime) {
  std::string captions;
  int counter = 1;
  for (const TranscriptLine& line : lines) {
    if (line.id == 0 || line.text.empty()) continue;
    const Timestamp start = std::max(baseTime, line.startTime);
    const Timestamp end = line.endTime();
    captions += std::to_string(counter) + "\n" + formatTime(start - baseTime) + " --> " +
                formatTime(end - baseTime) + "\n" + line.text + "\n";
    ++counter;
  }
  return captions;
}

void CaptionExporter::exportCaptions(const std::vector<TranscriptLine>& lines,
                                     std::optional<Timestamp> baseTime,
                                     const std::filesystem::path& destination) {
  if (!baseTime) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "No audio recorded: no caption times");
  }
  DurableFile::writeAtomically(destination, makeCaptions(lines, *baseTime));
}

}  // namespace quillvane::app
