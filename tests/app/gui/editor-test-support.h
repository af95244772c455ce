// Helpers for editor tests: text with line metadata and its runs as (text, metadata) pairs.
#pragma once

#include <string>
#include <vector>

#include "app/document/attributed-text.h"
#include "app/editor/provenance-text-edit.h"
#include "app/editor/qt-text-conversion.h"

namespace quillvane_test {

struct LineRun {
  std::string text;
  std::uint64_t lineId = 0;
  bool userEdited = false;
  bool operator==(const LineRun&) const = default;
};

inline void PrintTo(const LineRun& run, std::ostream* out) {
  *out << "{\"" << run.text << "\", " << run.lineId << (run.userEdited ? ", edited}" : "}");
}

// Writes lines (text, id) into the edit as rendered text, without provenance marking.
inline void setLines(quillvane::app::ProvenanceTextEdit& edit,
                     const std::vector<std::pair<std::string, std::uint64_t>>& lines) {
  using namespace quillvane::app;
  edit.programmaticEdit([&] {
    QTextCursor cursor(edit.document());
    for (const auto& [text, id] : lines) {
      TextAttributes attributes;
      attributes.lineMetadata = TranscriptLineMetadata{id, false};
      insertAttributedText(cursor, AttributedText::fromUtf8(text, attributes));
    }
  });
}

inline std::vector<LineRun> lineRuns(const quillvane::app::AttributedText& text) {
  std::vector<LineRun> runs;
  for (const auto& run : text.lineMetadataRuns()) {
    LineRun out{text.substring(run.range).toUtf8(), run.metadata ? run.metadata->lineId : 0,
                run.metadata && run.metadata->userEdited};
    runs.push_back(out);
  }
  return runs;
}

}  // namespace quillvane_test
