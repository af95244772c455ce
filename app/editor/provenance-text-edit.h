// The transcript editor: a rich-text edit whose text keeps its provenance.
//
// Every edit the user makes (typing, input methods, pasting, replacing from the find bar)
// is attributed to the line of the character before the edit point (else the one at it):
// the inserted characters carry that line's metadata marked user-edited, and the rest of
// the line keeps its own. Deleting marks nothing. Restyling merges the new style into each
// run, so every run keeps its own line metadata. Programmatic writes (rendering lines) go
// through `programmaticEdit` and are not marked.
//
// The edit takes no drops, so file drags reach the window; it refuses pastes of file URLs.
// It follows the end of a growing text unless the user has scrolled up.
#pragma once

#include <QTextEdit>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/document/attributed-text.h"

namespace quillvane::app {

class ProvenanceTextEdit : public QTextEdit {
  Q_OBJECT

 public:
  static constexpr double kBottomMargin = 60.0;
  static constexpr double kNearBottomTolerance = 50.0;

  explicit ProvenanceTextEdit(QWidget* parent = nullptr);

  // The text as the document core sees it.
  AttributedText attributedText() const;
  // The line ids under the current selection (a caret selects to the end, or everything
  // when it is within the last five characters).
  std::vector<std::uint64_t> selectedLineIds() const;

  // Runs `edit` as a user edit at the current selection (see the class comment).
  void userEdit(const std::function<void()>& edit);
  // Runs `edit` without provenance marking and without reporting an edit.
  void programmaticEdit(const std::function<void()>& edit);
  // Merges `format` into every run of the selection (or the typing format), keeping each
  // run's line metadata.
  void applyStyle(const QTextCharFormat& format);

  bool isNearBottom() const;
  void scrollToBottom();

 signals:
  void selectedLineIdsChanged(const std::vector<std::uint64_t>& ids);
  // After every user edit, with the full text.
  void attributedTextEdited(const AttributedText& text);
  // A click (not a drag) that left the caret inside a line's text.
  void lineClicked(std::uint64_t lineId);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
  bool canInsertFromMimeData(const QMimeData* source) const override;
  QMimeData* createMimeDataFromSelection() const override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  struct Change {
    int position = 0;
    int added = 0;
  };
  void onContentsChange(int position, int removed, int added);
  void reportSelection();

  bool tracking_ = false;
  bool programmatic_ = false;
  bool selecting_ = false;  // the mouse is dragging out a selection
  bool reportedOnce_ = false;
  std::vector<std::uint64_t> lastReportedIds_;
  std::vector<Change> changes_;
};

}  // namespace quillvane::app
