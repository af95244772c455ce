// The main area of a document window: the provenance editor kept in step with the
// document. Lines marked for rendering are written into the text (appended, or replacing
// the first run of a line already there) with a speaker heading when the speaker changes;
// playing lines are highlighted; user edits go back into the document's lines.
#pragma once

#include <QColor>
#include <QFont>
#include <QTextCharFormat>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "app/document/transcript-text-renderer.h"

namespace quillvane::app {

class FindReplaceBar;
class ProvenanceTextEdit;
class TranscriptDocument;

class TranscriptView : public QWidget {
  Q_OBJECT

 public:
  struct Style {
    QString fontFamily = QStringLiteral("System");
    double fontSize = 13.0;
    QColor fontColor = Qt::black;
    QColor backgroundColor = Qt::white;
    bool showSpeakerIds = true;
  };

  // Shows the document's saved text, or renders its pending lines when it has none.
  TranscriptView(TranscriptDocument& document, Style style, QWidget* parent = nullptr);

  ProvenanceTextEdit* editor() const { return edit_; }
  FindReplaceBar* findBar() const { return findBar_; }
  // The window's find-and-replace action.
  void showFind();
  void setStyle(const Style& style);
  const Style& style() const { return style_; }

  void renderPendingLines();
  void updatePlayingHighlight(const std::vector<std::uint64_t>& oldIds, const std::vector<std::uint64_t>& newIds);

 signals:
  void selectedLineIdsChanged(const std::vector<std::uint64_t>& ids);
  void lineClicked(std::uint64_t lineId);

 private:
  void takeEditedText(const AttributedText& text);
  QFont font() const;
  TranscriptTextRenderer::Style rendererStyle() const;
  void setTypingColour();
  void recolour();
  void applyBackground();
  // Applies `change` to the format of every fragment of the first run of `lineId`.
  void modifyLineFormat(std::uint64_t lineId, const std::function<void(QTextCharFormat&)>& change);

  TranscriptDocument& document_;
  Style style_;
  std::unique_ptr<TranscriptTextRenderer> renderer_;
  ProvenanceTextEdit* edit_;
  FindReplaceBar* findBar_;
};

}  // namespace quillvane::app
