/*
 * Checks how the editor keeps track of which transcript line each piece of text came from while
 * the user types, pastes, styles or undoes. Tests fill the editor with setLines(), which adds no
 * edit marks, then act through key events or the clipboard and compare the text as runs of line id
 * and edited flag. The expected rule is that inserted text takes the id of the line before the
 * caret and is marked as edited, while deleting and styling leave the marks alone.
 */
#include "app/editor/provenance-text-edit.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <QUrl>

#include "tests/app/gui/editor-test-support.h"

namespace quillvane::app {
namespace {

using quillvane_test::LineRun;
using quillvane_test::lineRuns;
using quillvane_test::setLines;
using testing::ElementsAre;

// The anchor is set first and the caret then moved with the anchor kept, so (3, 1) selects
// characters 1 and 2 and leaves the caret at 3. A negative anchor means no selection.
void placeCaret(ProvenanceTextEdit& edit, int position, int anchor = -1) {
  QTextCursor cursor = edit.textCursor();
  cursor.setPosition(anchor < 0 ? position : anchor);
  if (anchor >= 0) cursor.setPosition(position, QTextCursor::KeepAnchor);
  edit.setTextCursor(cursor);
}

TEST(ProvenanceTextEdit, TypingInsideALineGivesThreeRunsWithTheMiddleOneUserEdited) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"Hello world\n", 7}});
  placeCaret(edit, 5);
  QTest::keyClicks(&edit, ", dear");
  EXPECT_THAT(lineRuns(edit.attributedText()),
              ElementsAre(LineRun{"Hello", 7, false}, LineRun{", dear", 7, true}, LineRun{" world\n", 7, false}));
}

TEST(ProvenanceTextEdit, TypingAtTheStartOfALineBelongsToTheLineBefore) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"one\n", 1}, {"two\n", 2}});
  placeCaret(edit, 4);
  QTest::keyClicks(&edit, "X");
  EXPECT_THAT(lineRuns(edit.attributedText()),
              ElementsAre(LineRun{"one\n", 1, false}, LineRun{"X", 1, true}, LineRun{"two\n", 2, false}));
}

TEST(ProvenanceTextEdit, TypingAfterTheLastCharacterAndIntoEmptyText) {
  ProvenanceTextEdit edit;
  QTest::keyClicks(&edit, "free");
  // With nothing before the caret there is no line to inherit from, so the text stays without
  // metadata, which lineRuns() reports as id 0 and not edited.
  EXPECT_THAT(lineRuns(edit.attributedText()), ElementsAre(LineRun{"free", 0, false}));

  ProvenanceTextEdit lined;
  setLines(lined, {{"end", 4}});
  placeCaret(lined, 3);
  QTest::keyClicks(&lined, "!");
  EXPECT_THAT(lineRuns(lined.attributedText()), ElementsAre(LineRun{"end", 4, false}, LineRun{"!", 4, true}));
}

TEST(ProvenanceTextEdit, EnterAndReplacingASelectionAreMarkedDeletingIsNot) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"abcdef\n", 9}});
  placeCaret(edit, 3, 1);  // "bc" selected
  QTest::keyClicks(&edit, "Z");
  QTest::keyClick(&edit, Qt::Key_Return);
  EXPECT_THAT(lineRuns(edit.attributedText()),
              ElementsAre(LineRun{"a", 9, false}, LineRun{"Z\n", 9, true}, LineRun{"def\n", 9, false}));
  QTest::keyClick(&edit, Qt::Key_Delete);
  EXPECT_THAT(lineRuns(edit.attributedText()),
              ElementsAre(LineRun{"a", 9, false}, LineRun{"Z\n", 9, true}, LineRun{"ef\n", 9, false}));
}

TEST(ProvenanceTextEdit, BoldAcrossTwoLinesKeepsEachLinesMetadata) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"alpha beta\n", 3}, {"gamma delta\n", 4}});
  // The first line has 11 characters, so 6 is the "b" of "beta" and 16 is just after "gamma". That
  // makes 15 the last bold character and 16 the first plain one.
  placeCaret(edit, 16, 6);  // "beta\ngamma"
  QTextCharFormat bold;
  bold.setFontWeight(QFont::Bold);
  edit.applyStyle(bold);
  const AttributedText text = edit.attributedText();
  EXPECT_THAT(lineRuns(text), ElementsAre(LineRun{"alpha beta\n", 3, false}, LineRun{"gamma delta\n", 4, false}));
  EXPECT_TRUE(text.attributesAt(6).bold);
  EXPECT_TRUE(text.attributesAt(15).bold);
  EXPECT_FALSE(text.attributesAt(16).bold);
}

TEST(ProvenanceTextEdit, PastedTextIsMarkedAndFileUrlsAreRefused) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"one two\n", 5}});
  placeCaret(edit, 3);
  QMimeData files;
  files.setUrls({QUrl::fromLocalFile("/tmp/meeting.mp3")});
  QApplication::clipboard()->setMimeData(new QMimeData);  // placeholder, replaced below
  auto* fileData = new QMimeData;
  fileData->setUrls(files.urls());
  // The clipboard takes ownership of the object, so it must be allocated on the heap and not
  // deleted here.
  QApplication::clipboard()->setMimeData(fileData);
  edit.paste();
  EXPECT_THAT(lineRuns(edit.attributedText()), ElementsAre(LineRun{"one two\n", 5, false}));

  auto* text = new QMimeData;
  text->setText(" and a half");
  QApplication::clipboard()->setMimeData(text);
  // The refused paste left the caret at 3, so this text lands between "one" and " two".
  edit.paste();
  EXPECT_THAT(lineRuns(edit.attributedText()),
              ElementsAre(LineRun{"one", 5, false}, LineRun{" and a half", 5, true}, LineRun{" two\n", 5, false}));
}

TEST(ProvenanceTextEdit, CopyAndPasteInsideTheEditorCarriesMetadata) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"first\n", 1}});
  placeCaret(edit, 5, 0);
  edit.copy();
  QTextCursor end = edit.textCursor();
  end.movePosition(QTextCursor::End);
  edit.setTextCursor(end);
  edit.paste();  // the caret after "\n" of line 1: marked as line 1's
  EXPECT_THAT(lineRuns(edit.attributedText()), ElementsAre(LineRun{"first\n", 1, false}, LineRun{"first", 1, true}));
}

TEST(ProvenanceTextEdit, UndoOfTypingRestoresTheOriginalRuns) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"Hello world\n", 7}});
  // Drops the undo step of the initial fill, so undo() can take back only the typed character.
  edit.document()->clearUndoRedoStacks();
  placeCaret(edit, 5);
  QTest::keyClicks(&edit, "X");
  edit.undo();
  EXPECT_THAT(lineRuns(edit.attributedText()), ElementsAre(LineRun{"Hello world\n", 7, false}));
}

TEST(ProvenanceTextEdit, SelectionReportsLineIds) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"one one one one\n", 1}, {"two two two two\n", 2}, {"three three three\n", 3}});
  QSignalSpy spy(&edit, &ProvenanceTextEdit::selectedLineIdsChanged);
  placeCaret(edit, 20, 3);
  ASSERT_FALSE(spy.isEmpty());
  EXPECT_THAT(spy.last().at(0).value<std::vector<std::uint64_t>>(), ElementsAre(1, 2));
  placeCaret(edit, 18);  // a caret selects to the end
  EXPECT_THAT(edit.selectedLineIds(), ElementsAre(2, 3));
  placeCaret(edit, 47);  // within the last five characters: everything
  EXPECT_THAT(edit.selectedLineIds(), ElementsAre(1, 2, 3));
}

TEST(ProvenanceTextEdit, EditsAreReportedWithTheFullText) {
  ProvenanceTextEdit edit;
  setLines(edit, {{"abc\n", 1}});
  QSignalSpy spy(&edit, &ProvenanceTextEdit::attributedTextEdited);
  placeCaret(edit, 1);
  QTest::keyClicks(&edit, "Q");
  // The spy was created after the fill and also saw the caret move, so a count of one shows that
  // only the keystroke is reported as an edit.
  ASSERT_EQ(spy.size(), 1);
  EXPECT_EQ(spy.at(0).at(0).value<AttributedText>().toUtf8(), "aQbc\n");
}

}  // namespace
}  // namespace quillvane::app
