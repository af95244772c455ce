/*
 * Keeps the transcript document and its editor in step in both directions. User edits come out of
 * the editor through takeEditedText and update the document's lines and text. Lines the document
 * flags as pending go through the renderer into the editor, after which the resulting text is
 * stored back. The view's own writes run as programmatic edits, which are neither marked nor
 * reported, so methods that must keep the document current pass the text on themselves.
 */
#include "app/editor/transcript-view.h"

#include <QApplication>
#include <QPalette>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QVBoxLayout>
#include <set>

#include "app/document/transcript-document.h"
#include "app/editor/find-replace-bar.h"
#include "app/editor/provenance-text-edit.h"
#include "app/editor/qt-text-conversion.h"

namespace quillvane::app {
namespace {

RgbaColor toRgba(const QColor& color) {
  return RgbaColor{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
                   static_cast<std::uint8_t>(color.blue()), static_cast<std::uint8_t>(color.alpha())};
}

// Rewrites the format of every fragment (and block separator) inside [start, end) through
// `change`, one fragment at a time so that each keeps its other properties.
void modifyFormats(QTextDocument& document, int start, int end, const std::function<void(QTextCharFormat&)>& change) {
  struct Piece {
    int from;
    int to;
    QTextCharFormat format;
  };
  // Collected first: changing formats while walking the fragments would invalidate the walk.
  std::vector<Piece> pieces;
  auto collect = [&](int from, int to, const QTextCharFormat& format) {
    // Clips to the requested range: for 3 to 8, a fragment covering 0 to 5 contributes 3 to 5, and
    // one that lies outside becomes empty and is dropped.
    from = std::max(from, start);
    to = std::min(to, end);
    if (from < to) pieces.push_back({from, to, format});
  };
  for (QTextBlock block = document.findBlock(start); block.isValid() && block.position() < end; block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      collect(fragment.position(), fragment.position() + fragment.length(), fragment.charFormat());
    }
    const int separator = block.position() + block.length() - 1;
    // A separator takes its format from the block after it; the final one has no such block and is
    // left alone.
    if (block.next().isValid()) collect(separator, separator + 1, block.next().charFormat());
  }
  QTextCursor cursor(&document);
  cursor.beginEditBlock();
  for (Piece& piece : pieces) {
    change(piece.format);
    cursor.setPosition(piece.from);
    cursor.setPosition(piece.to, QTextCursor::KeepAnchor);
    // Replaces the format instead of merging it. A merge cannot remove a property, so a background
    // cleared by the callback would stay visible.
    cursor.setCharFormat(piece.format);
  }
  cursor.endEditBlock();
}

}  // namespace

// The renderer is built from style_ and the find bar from edit_, so the class must declare style_
// and edit_ ahead of the members that use them.
TranscriptView::TranscriptView(TranscriptDocument& document, Style style, QWidget* parent)
    : QWidget(parent),
      document_(document),
      style_(std::move(style)),
      renderer_(std::make_unique<TranscriptTextRenderer>(rendererStyle())),
      edit_(new ProvenanceTextEdit(this)),
      findBar_(new FindReplaceBar(edit_, this)) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 4, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(findBar_);
  layout->addWidget(edit_, 1);
  edit_->setFont(font());
  setTypingColour();
  applyBackground();

  connect(edit_, &ProvenanceTextEdit::selectedLineIdsChanged, this, [this](const std::vector<std::uint64_t>& ids) {
    document_.setSelectedLineIds(ids);
    emit selectedLineIdsChanged(ids);
  });
  connect(edit_, &ProvenanceTextEdit::lineClicked, this, &TranscriptView::lineClicked);
  connect(edit_, &ProvenanceTextEdit::attributedTextEdited, this, &TranscriptView::takeEditedText);
  // Queued, so rendering waits for the event loop instead of running in the middle of a document
  // change, and a signal raised while renderPendingLines clears its flags cannot re-enter it.
  connect(&document_, &TranscriptDocument::lineIdsNeedingRenderingChanged, this, &TranscriptView::renderPendingLines,
          Qt::QueuedConnection);
  connect(&document_, &TranscriptDocument::playingLineIdsChanged, this, &TranscriptView::updatePlayingHighlight);

  // Existing text is loaded as it stands, with its attributes and edit marks; rendering the lines
  // afresh would lose them.
  if (document_.attributedText().empty()) {
    renderPendingLines();
  } else {
    edit_->programmaticEdit([this] {
      QTextCursor cursor(edit_->document());
      insertAttributedText(cursor, document_.attributedText());
    });
    // Loading is not a user action, so it must not be possible to undo it into an empty editor.
    edit_->document()->clearUndoRedoStacks();
  }
  edit_->document()->setModified(false);
}

void TranscriptView::takeEditedText(const AttributedText& text) {
  // The document takes a line's text from its last run; a user edit inside a line splits
  // the line into runs (edited and not), so the lines are updated from a copy in which the
  // runs of one line are joined again. The document keeps the text with its edit marks.
  AttributedText joined = text;
  for (const AttributedText::MetadataRun& run : text.lineMetadataRuns()) {
    if (run.metadata && run.metadata->userEdited) {
      joined.setLineMetadata(TranscriptLineMetadata{run.metadata->lineId, false}, run.range);
    }
  }
  document_.updateLinesFromText(joined);
  document_.setAttributedText(text);
}

void TranscriptView::showFind() { findBar_->open(); }

void TranscriptView::setStyle(const Style& style) {
  // The comparisons must come before style_ is overwritten, or no difference would be seen.
  const bool colourChanged = style.fontColor != style_.fontColor;
  const bool backgroundChanged = style.backgroundColor != style_.backgroundColor;
  const bool headingsChanged = style.showSpeakerIds != style_.showSpeakerIds;
  style_ = style;
  // Changes the default font; text with its own family or size keeps it.
  edit_->setFont(font());
  // Font and colour need no new renderer, because renderPendingLines sets them from style_ on the
  // text it renders.
  if (headingsChanged) renderer_ = std::make_unique<TranscriptTextRenderer>(rendererStyle());
  if (colourChanged) recolour();
  if (backgroundChanged) applyBackground();
}

QFont TranscriptView::font() const {
  QFont font = QApplication::font();
  if (style_.fontFamily != QLatin1String("System")) font.setFamily(style_.fontFamily);
  font.setPointSizeF(style_.fontSize);
  return font;
}

TranscriptTextRenderer::Style TranscriptView::rendererStyle() const {
  TranscriptTextRenderer::Style style;
  style.fontFamily = style_.fontFamily.toStdString();
  style.fontSize = style_.fontSize;
  style.fontColor = toRgba(style_.fontColor);
  style.showSpeakerIds = style_.showSpeakerIds;
  return style;
}

void TranscriptView::renderPendingLines() {
  // Measured before inserting, since added text extends the scroll range and would make a reader
  // at the end look scrolled up.
  const bool nearBottom = edit_->isNearBottom();
  // A working copy that receives the same changes as the editor. Ranges found in it therefore stay
  // valid cursor positions during the loop, without converting the document again for each line.
  AttributedText storage = edit_->attributedText();
  std::set<std::uint64_t> idsInText;
  for (const AttributedText::MetadataRun& run : storage.lineMetadataRuns()) {
    if (run.metadata) idsInText.insert(run.metadata->lineId);
  }
  bool rendered = false;
  // A copy, so the flag changes made in the loop cannot disturb the iteration.
  const std::vector<TranscriptLine> lines = document_.lines();
  edit_->programmaticEdit([&] {
    QTextCursor cursor(edit_->document());
    cursor.beginEditBlock();
    for (const TranscriptLine& line : lines) {
      const auto pending = document_.lineIdsNeedingRendering().find(line.id);
      // A line without an entry and a line whose entry is false are both up to date.
      if (pending == document_.lineIdsNeedingRendering().end() || !pending->second) continue;
      rendered = true;
      AttributedText text = renderer_->renderLine(line);
      // Brings family, size and colour to the current style; other attributes from the renderer,
      // including the line metadata, stay.
      text.modifyAttributes(TextRange{0, text.length()}, [this](TextAttributes& attributes) {
        attributes.fontFamily = style_.fontFamily.toStdString();
        attributes.fontSize = style_.fontSize;
        attributes.foregroundColor = toRgba(style_.fontColor);
      });
      if (idsInText.contains(line.id)) {
        const TextRange range = TranscriptTextRenderer::firstRunOfLine(storage, line.id);
        cursor.setPosition(static_cast<int>(range.location));
        cursor.setPosition(static_cast<int>(range.end()), QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        insertAttributedText(cursor, text);
        // Mirrors the replacement just made in the editor. If a range of 10 characters becomes 14,
        // what follows moves by 4 in both, and the next lookup still fits.
        storage.replaceCharacters(range, text);
      } else {
        cursor.movePosition(QTextCursor::End);
        insertAttributedText(cursor, text);
        storage.append(text);
        idsInText.insert(line.id);
      }
      // Marks the line as done, so a later pass skips it until it is flagged again.
      document_.setLineNeedsRendering(line.id, false);
    }
    cursor.endEditBlock();
  });
  // Programmatic edits emit no attributedTextEdited, so the new text is handed over here.
  document_.setAttributedText(storage);
  if (!rendered) return;
  // Undoing a rendered line would take text away from the document; the history restarts.
  edit_->document()->clearUndoRedoStacks();
  // A user who has scrolled up keeps their place.
  if (nearBottom) edit_->scrollToBottom();
}

void TranscriptView::modifyLineFormat(std::uint64_t lineId, const std::function<void(QTextCharFormat&)>& change) {
  // Looked up anew for each call, because edits and rendering shift positions.
  const TextRange range = TranscriptTextRenderer::firstRunOfLine(edit_->attributedText(), lineId);
  if (range.length == 0) return;
  edit_->programmaticEdit([&] {
    modifyFormats(*edit_->document(), static_cast<int>(range.location), static_cast<int>(range.end()), change);
  });
}

void TranscriptView::updatePlayingHighlight(const std::vector<std::uint64_t>& oldIds,
                                            const std::vector<std::uint64_t>& newIds) {
  // Old ids are cleared before new ones are coloured, so a line in both lists ends up highlighted.
  for (std::uint64_t id : oldIds) modifyLineFormat(id, [](QTextCharFormat& format) { format.clearBackground(); });
  for (std::uint64_t id : newIds) {
    modifyLineFormat(id, [](QTextCharFormat& format) { format.setBackground(QColor(Qt::yellow)); });
  }
}

void TranscriptView::setTypingColour() {
  // setTextColor also colours the selection; only the typing colour is meant here.
  const QTextCursor kept = edit_->textCursor();
  QTextCursor caret = kept;
  caret.clearSelection();
  edit_->setTextCursor(caret);
  edit_->setTextColor(style_.fontColor);
  edit_->setTextCursor(kept);
}

void TranscriptView::recolour() {
  setTypingColour();
  QTextDocument& document = *edit_->document();
  if (document.isEmpty()) return;
  const QColor systemText = QApplication::palette().color(QPalette::Text);
  edit_->programmaticEdit([&] {
    // Leaves out the final separator: "abc" has a character count of 4, so the range is 0 to 3.
    modifyFormats(document, 0, document.characterCount() - 1, [&](QTextCharFormat& format) {
      // Text counts as having the default colour when it has none set, is black or matches the
      // palette's text colour. Red text, for example, keeps its red unless that is the palette's
      // colour.
      const bool defaultColour = !format.hasProperty(QTextFormat::ForegroundBrush) ||
                                 format.foreground().color() == QColor(Qt::black) ||
                                 format.foreground().color() == systemText;
      if (defaultColour) format.setForeground(style_.fontColor);
    });
  });
  document_.setAttributedText(edit_->attributedText());
}

void TranscriptView::applyBackground() {
  QPalette palette = edit_->palette();
  // Base is the palette role that a text edit paints behind its text. Starting from the edit's own
  // palette keeps the other roles.
  palette.setColor(QPalette::Base, style_.backgroundColor);
  edit_->setPalette(palette);
  edit_->viewport()->setAutoFillBackground(true);
}

}  // namespace quillvane::app
