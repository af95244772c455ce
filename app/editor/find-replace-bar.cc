/*
 * Drives find and replace on a text edit through the edit's own cursor: a match is whatever the
 * edit currently has selected. Searching moves that selection, and replacing inserts over it
 * inside userEdit, so the new text is attributed like typed text. The buttons, the Return key and
 * the public methods all lead to the same few operations.
 */
#include "app/editor/find-replace-bar.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextDocument>

#include "app/editor/provenance-text-edit.h"

namespace quillvane::app {

FindReplaceBar::FindReplaceBar(ProvenanceTextEdit* edit, QWidget* parent)
    : QWidget(parent),
      edit_(edit),
      search_(new QLineEdit(this)),
      replacement_(new QLineEdit(this)),
      matchCase_(new QCheckBox(tr("Match case"), this)),
      status_(new QLabel(this)) {
  search_->setPlaceholderText(tr("Find"));
  search_->setAccessibleName(tr("Find"));
  replacement_->setPlaceholderText(tr("Replace with"));
  replacement_->setAccessibleName(tr("Replace with"));
  auto* previous = new QPushButton(tr("Previous"), this);
  auto* next = new QPushButton(tr("Next"), this);
  auto* replace = new QPushButton(tr("Replace"), this);
  auto* replaceAll = new QPushButton(tr("Replace All"), this);
  auto* close = new QPushButton(tr("Done"), this);
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(6, 4, 6, 4);
  for (QWidget* widget : std::initializer_list<QWidget*>{search_, previous, next, replacement_, replace, replaceAll,
                                                         matchCase_, status_, close}) {
    layout->addWidget(widget);
  }
  connect(search_, &QLineEdit::returnPressed, this, [this] { findNext(); });
  connect(next, &QPushButton::clicked, this, [this] { findNext(); });
  connect(previous, &QPushButton::clicked, this, [this] { findNext(true); });
  connect(replacement_, &QLineEdit::returnPressed, this, [this] { replaceCurrent(); });
  connect(replace, &QPushButton::clicked, this, [this] { replaceCurrent(); });
  // The explicit this is needed because the local button named replaceAll hides the method.
  connect(replaceAll, &QPushButton::clicked, this, [this] { this->replaceAll(); });
  connect(close, &QPushButton::clicked, this, [this] {
    hide();
    edit_->setFocus();
  });
  hide();
}

void FindReplaceBar::open() {
  const QString selected = edit_->textCursor().selectedText();
  // Qt marks a paragraph break in selectedText with U+2029. A selection that spans paragraphs does
  // not fit the one-line field, so the earlier search text stays.
  if (!selected.isEmpty() && !selected.contains(QChar::ParagraphSeparator)) search_->setText(selected);
  show();
  search_->setFocus();
  search_->selectAll();
}

void FindReplaceBar::setSearchText(const QString& text) { search_->setText(text); }
void FindReplaceBar::setReplacementText(const QString& text) { replacement_->setText(text); }

bool FindReplaceBar::findNext(bool backward) {
  const QString needle = search_->text();
  if (needle.isEmpty()) return false;
  QTextDocument::FindFlags flags;
  if (backward) flags |= QTextDocument::FindBackward;
  if (matchCase_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  if (edit_->find(needle, flags)) {
    status_->clear();
    return true;
  }
  // Wrap around once.
  QTextCursor wrapped = edit_->textCursor();
  // The first search ran from the cursor to one end of the text; the second starts at the opposite
  // end and so covers the part that was passed over.
  wrapped.movePosition(backward ? QTextCursor::End : QTextCursor::Start);
  edit_->setTextCursor(wrapped);
  const bool found = edit_->find(needle, flags);
  status_->setText(found ? QString() : tr("Not found"));
  return found;
}

bool FindReplaceBar::currentSelectionMatches() const {
  const QString selected = edit_->textCursor().selectedText();
  const Qt::CaseSensitivity sensitivity = matchCase_->isChecked() ? Qt::CaseSensitive : Qt::CaseInsensitive;
  // The whole selection must equal the search text under the same case rule as the search, so a
  // selection that merely contains it does not count.
  return !selected.isEmpty() && selected.compare(search_->text(), sensitivity) == 0;
}

bool FindReplaceBar::replaceCurrent() {
  // When the selection is not a match, the next match is found and replaced in the same call. An
  // empty search field or a text without matches ends here with false.
  if (!currentSelectionMatches() && !findNext()) return false;
  edit_->userEdit([this] { edit_->textCursor().insertText(replacement_->text()); });
  findNext();
  return true;
}

// Runs once from the top without wrapping. After each insertion the cursor stands behind the new
// text, so a replacement that contains the search text is not matched again: "a" to "aa" turns
// "aba" into "aabaa" with a count of 2.
int FindReplaceBar::replaceAll() {
  if (search_->text().isEmpty()) return 0;
  QTextCursor start = edit_->textCursor();
  start.movePosition(QTextCursor::Start);
  edit_->setTextCursor(start);
  QTextDocument::FindFlags flags;
  if (matchCase_->isChecked()) flags |= QTextDocument::FindCaseSensitively;
  int count = 0;
  while (edit_->find(search_->text(), flags)) {
    edit_->userEdit([this] { edit_->textCursor().insertText(replacement_->text()); });
    ++count;
  }
  status_->setText(tr("%n replaced", nullptr, count));
  return count;
}

void FindReplaceBar::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape) {
    hide();
    edit_->setFocus();
    return;
  }
  // Other keys keep the default handling, which lets them travel on to the parent widget.
  QWidget::keyPressEvent(event);
}

}  // namespace quillvane::app
