/*
 * Wraps QTextEdit so that text the user adds is tied to a transcript line. Key, input method and
 * paste handlers run inside userEdit, which notes the line at the edit point, collects the added
 * ranges through contentsChange, and then marks them and emits the new text. Programmatic edits
 * bypass that marking. Selection changes are translated into line ids, held back during a mouse
 * drag and reported once at its release.
 */
#include "app/editor/provenance-text-edit.h"

#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextFrame>
#include <QUrl>

#include "app/document/app-identifiers.h"
#include "app/document/attributed-text-codec.h"
#include "app/document/provenance-tracking-text-storage.h"
#include "app/editor/qt-text-conversion.h"

namespace quillvane::app {
namespace {

// The metadata an edit of `start`..`end` is attributed to: that of the character before
// the edit point, else that of the character at it.
std::optional<TranscriptLineMetadata> metadataAtEdit(const QTextDocument& document, int start) {
  const int length = document.characterCount() - 1;  // without the final block separator
  if (length <= 0) return std::nullopt;
  // Looking backwards first means that text typed right after a line's last character goes to that
  // line, not to the one that follows.
  if (start > 0) {
    if (auto before = lineMetadataOf(charFormatAt(document, start - 1))) return before;
  }
  if (start < length) return lineMetadataOf(charFormatAt(document, std::min(start, length - 1)));
  return std::nullopt;
}

bool onlyFileUrls(const QMimeData* source) {
  if (!source->hasUrls() || source->urls().isEmpty()) return false;
  for (const QUrl& url : source->urls()) {
    if (!url.isLocalFile()) return false;
  }
  return true;
}

}  // namespace

ProvenanceTextEdit::ProvenanceTextEdit(QWidget* parent) : QTextEdit(parent) {
  setAcceptRichText(true);
  setUndoRedoEnabled(true);
  // Drops go to the window's handler, not into the text.
  setAcceptDrops(false);
  // Drag events of a scroll area arrive at its viewport, so switching off the outer widget is not
  // enough.
  viewport()->setAcceptDrops(false);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  QTextFrameFormat frame = document()->rootFrame()->frameFormat();
  frame.setBottomMargin(kBottomMargin);
  document()->rootFrame()->setFrameFormat(frame);
  connect(document(), &QTextDocument::contentsChange, this, &ProvenanceTextEdit::onContentsChange);
  // One action can raise both this signal and cursorPositionChanged; reportSelection drops the
  // repeat when the ids have not changed.
  connect(this, &QTextEdit::selectionChanged, this, [this] {
    if (!selecting_) reportSelection();
  });
  connect(this, &QTextEdit::cursorPositionChanged, this, [this] {
    if (!selecting_) reportSelection();
  });
}

AttributedText ProvenanceTextEdit::attributedText() const { return toAttributedText(*document()); }

std::vector<std::uint64_t> ProvenanceTextEdit::selectedLineIds() const {
  const QTextCursor cursor = textCursor();
  const TextRange range{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()};
  return ProvenanceTrackingTextStorage(attributedText()).lineIdsForRanges({range});
}

void ProvenanceTextEdit::userEdit(const std::function<void()>& edit) {
  // Edits nest: the paste key enters through keyPressEvent and reaches insertFromMimeData, which
  // calls userEdit again. The inner call just runs its edit, and the outer one marks the result.
  if (tracking_ || programmatic_) {
    edit();
    return;
  }
  // Read before the edit runs, because the edit may remove the very character that supplies the
  // line.
  const std::optional<TranscriptLineMetadata> metadata = metadataAtEdit(*document(), textCursor().selectionStart());
  changes_.clear();
  tracking_ = true;
  // One edit block, so that the marking below joins it and undo takes both back at once;
  // the document reports the block's change when it ends.
  QTextCursor block(document());
  block.beginEditBlock();
  edit();
  block.endEditBlock();
  // Off before the marking below, whose format changes also raise contentsChange and would
  // otherwise be recorded.
  tracking_ = false;
  const std::vector<Change> changes = std::exchange(changes_, {});
  if (!metadata || changes.empty()) {
    if (!changes.empty()) emit attributedTextEdited(attributedText());
    return;
  }
  // Holds nothing but the line metadata, so merging it leaves fonts and colours as they are.
  QTextCharFormat edited;
  setLineMetadata(edited, TranscriptLineMetadata{metadata->lineId, true});
  QTextCursor marker(document());
  marker.joinPreviousEditBlock();
  for (const Change& change : changes) {
    marker.setPosition(change.position);
    // Selects exactly the added characters: position 7 with 3 added covers 7 up to, but not
    // including, 10.
    marker.setPosition(change.position + change.added, QTextCursor::KeepAnchor);
    marker.mergeCharFormat(edited);
  }
  marker.endEditBlock();
  emit attributedTextEdited(attributedText());
}

void ProvenanceTextEdit::programmaticEdit(const std::function<void()>& edit) {
  // The previous value is restored rather than false, so the end of a nested call does not switch
  // the outer one back to user edits.
  const bool wasProgrammatic = std::exchange(programmatic_, true);
  edit();
  programmatic_ = wasProgrammatic;
}

void ProvenanceTextEdit::applyStyle(const QTextCharFormat& format) {
  QTextCharFormat style = format;
  // Without this, one line's id in the incoming format would be merged over every line in the
  // selection.
  style.clearProperty(kLineMetadataProperty);
  QTextCursor cursor = textCursor();
  // With a bare caret, the style applies to what is typed next; no existing text changes, so no
  // edit is reported.
  if (!cursor.hasSelection()) {
    mergeCurrentCharFormat(style);
    return;
  }
  cursor.mergeCharFormat(style);
  emit attributedTextEdited(attributedText());
}

bool ProvenanceTextEdit::isNearBottom() const {
  const QScrollBar* bar = verticalScrollBar();
  // With a maximum of 1000, a value of 950 still counts as near and 949 does not. Text that fits
  // the view has no scroll range and counts as near.
  return bar->maximum() - bar->value() <= kNearBottomTolerance;
}

void ProvenanceTextEdit::scrollToBottom() {
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(bar->maximum());
}

void ProvenanceTextEdit::keyPressEvent(QKeyEvent* event) {
  // These keys stay out of userEdit, which would treat restored characters as newly added and mark
  // them as edited.
  if (event->matches(QKeySequence::Undo) || event->matches(QKeySequence::Redo)) {
    // Undo restores earlier formats itself; the result is still an edit to report.
    QTextEdit::keyPressEvent(event);
    emit attributedTextEdited(attributedText());
    return;
  }
  userEdit([&] { QTextEdit::keyPressEvent(event); });
}

void ProvenanceTextEdit::inputMethodEvent(QInputMethodEvent* event) {
  userEdit([&] { QTextEdit::inputMethodEvent(event); });
}

void ProvenanceTextEdit::insertFromMimeData(const QMimeData* source) {
  if (!canInsertFromMimeData(source)) return;
  userEdit([&] {
    // The application's own format keeps attributes and line ids. When it is absent or cannot be
    // decoded, Qt's ordinary paste takes over.
    const QByteArray archived = source->data(QString::fromLatin1(kAttributedTextMimeType));
    const std::optional<AttributedText> text =
        archived.isEmpty() ? std::nullopt
                           : AttributedTextCodec::decode(std::string_view(archived.constData(), archived.size()));
    if (!text) {
      QTextEdit::insertFromMimeData(source);
      return;
    }
    QTextCursor cursor = textCursor();
    cursor.beginEditBlock();
    cursor.removeSelectedText();
    // Pasted runs arrive with the line ids they were copied with. The marking in userEdit then
    // replaces these by the line at the paste point; where there is none, the copied ids remain.
    insertAttributedText(cursor, *text);
    cursor.endEditBlock();
    // textCursor() returned a copy, so the caret must be handed back to end up behind the pasted
    // text.
    setTextCursor(cursor);
  });
}

bool ProvenanceTextEdit::canInsertFromMimeData(const QMimeData* source) const {
  if (onlyFileUrls(source)) return false;
  return QTextEdit::canInsertFromMimeData(source);
}

QMimeData* ProvenanceTextEdit::createMimeDataFromSelection() const {
  QMimeData* data = QTextEdit::createMimeDataFromSelection();
  const QTextCursor cursor = textCursor();
  if (cursor.hasSelection()) {
    const AttributedText selected =
        attributedText().substring(TextRange{cursor.selectionStart(), cursor.selectionEnd() - cursor.selectionStart()});
    // Added next to Qt's standard formats, which other programs can still read.
    data->setData(QString::fromLatin1(kAttributedTextMimeType),
                  QByteArray::fromStdString(AttributedTextCodec::encode(selected)));
  }
  return data;
}

void ProvenanceTextEdit::mousePressEvent(QMouseEvent* event) {
  // Set before the base handler, which moves the caret and would trigger a report at once.
  selecting_ = event->button() == Qt::LeftButton;
  QTextEdit::mousePressEvent(event);
}

void ProvenanceTextEdit::mouseReleaseEvent(QMouseEvent* event) {
  QTextEdit::mouseReleaseEvent(event);
  if (std::exchange(selecting_, false)) {
    reportSelection();
    if (!textCursor().hasSelection()) {
      // Looks at the character after the caret. At the very end of the text that is the final
      // separator, which has no metadata, so no click is reported.
      const auto metadata = lineMetadataOf(charFormatAt(*document(), textCursor().position()));
      if (metadata) emit lineClicked(metadata->lineId);
    }
  }
}

void ProvenanceTextEdit::onContentsChange(int position, int /*removed*/, int added) {
  if (tracking_ && added > 0) changes_.push_back({position, added});
}

void ProvenanceTextEdit::reportSelection() {
  std::vector<std::uint64_t> ids = selectedLineIds();
  // The remembered list starts out empty; the flag lets a first report go out even when it is
  // empty too.
  if (ids == lastReportedIds_ && reportedOnce_) return;
  reportedOnce_ = true;
  lastReportedIds_ = ids;
  emit selectedLineIdsChanged(ids);
}

}  // namespace quillvane::app
