/*
 * Drives a real transcript view over a real document and checks both directions between them.
 * Lines go into the document, the view renders them, and the tests read the editor's text, colours
 * or scroll position; typed text is read back from the document's lines. Changes made after the
 * view exists are followed by renderPendingLines() where the test needs the rendered text at once.
 * Rendered text begins with a newline at position 0 that belongs to no added line, so the first
 * line's text starts at position 1 when it has no heading.
 */
#include "app/editor/transcript-view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QScrollBar>
#include <QTest>

#include "app/document/transcript-document.h"
#include "tests/app/gui/editor-test-support.h"

namespace quillvane::app {
namespace {

using quillvane_test::LineRun;
using quillvane_test::lineRuns;
using testing::ElementsAre;

// Speaker 0 is a real speaker, so its absence is carried by hasSpeakerId and not by the index.
// Without a speaker the line renders with no heading.
TranscriptLine spoken(std::uint64_t id, std::string text, double start, std::optional<std::uint32_t> speaker) {
  TranscriptLine line;
  line.id = id;
  line.text = std::move(text);
  line.startTime = 1000.0 + start;
  line.duration = 1.0;
  line.hasSpeakerId = speaker.has_value();
  line.speakerIndex = speaker.value_or(0);
  return line;
}

TEST(TranscriptView, SpeakerHeadingsFollowSpeakerChanges) {
  TranscriptDocument document;
  document.addLine(spoken(11, "A says\n", 1, 0));
  document.addLine(spoken(12, "B says\n", 2, 0));
  document.addLine(spoken(13, "C says\n", 3, 1));
  TranscriptView view(document, {});
  EXPECT_EQ(view.editor()->toPlainText().toStdString(), "\n\nSpeaker 1:\nA says\nB says\n\nSpeaker 2:\nC says\n");
  // A heading belongs to the line it introduces: its characters carry id 11 or 13, not an id of
  // their own. B follows A with the same speaker and so gets neither heading nor blank line.
  EXPECT_THAT(lineRuns(document.attributedText()),
              ElementsAre(LineRun{"\n", 0}, LineRun{"\nSpeaker 1:\nA says\n", 11}, LineRun{"B says\n", 12},
                          LineRun{"\nSpeaker 2:\nC says\n", 13}));

  // Re-rendering B keeps it without a heading; A keeps its heading.
  document.updateLine(12, "B said\n", true, 0, 1.0);
  // A is updated after B, against their order in the text, so rendering has to place each by its
  // line and not by the order of the updates.
  document.updateLine(11, "A said\n", true, 0, 1.0);
  view.renderPendingLines();
  EXPECT_EQ(view.editor()->toPlainText().toStdString(), "\n\nSpeaker 1:\nA said\nB said\n\nSpeaker 2:\nC says\n");
}

TEST(TranscriptView, UserEditsFlowBackIntoTheLines) {
  TranscriptDocument document;
  document.addLine(spoken(21, "hello there\n", 1, std::nullopt));
  TranscriptView view(document, {});
  QTextCursor cursor = view.editor()->textCursor();
  cursor.setPosition(1 + 5);  // after the leading "\n" and "hello"
  view.editor()->setTextCursor(cursor);
  QTest::keyClicks(view.editor(), " you");
  // One line was added but two are held, the leading newline being the first. The assertion also
  // guards the index 1 used next.
  ASSERT_EQ(document.lines().size(), 2u);
  EXPECT_EQ(document.lines()[1].text, "hello you there\n");
  EXPECT_THAT(lineRuns(document.attributedText()),
              ElementsAre(LineRun{"\n", 0, false}, LineRun{"hello", 21, false}, LineRun{" you", 21, true},
                          LineRun{" there\n", 21, false}));
}

TEST(TranscriptView, PlayingLinesAreHighlightedAndTheHighlightMoves) {
  TranscriptDocument document;
  document.addLine(spoken(31, "first\n", 1, std::nullopt));
  document.addLine(spoken(32, "second\n", 2, std::nullopt));
  TranscriptView view(document, {});
  document.setPlayingLineIds({31});
  const AttributedText first = view.editor()->attributedText();
  EXPECT_TRUE(first.attributesAt(1).backgroundColor.has_value());
  // "first" fills positions 1 to 5 and its newline 6, so 7 is the "s" of "second".
  EXPECT_FALSE(first.attributesAt(7).backgroundColor.has_value());
  document.setPlayingLineIds({32});
  const AttributedText second = view.editor()->attributedText();
  EXPECT_FALSE(second.attributesAt(1).backgroundColor.has_value());
  EXPECT_TRUE(second.attributesAt(7).backgroundColor.has_value());
  EXPECT_THAT(lineRuns(second), ElementsAre(LineRun{"\n", 0}, LineRun{"first\n", 31}, LineRun{"second\n", 32}));
}

TEST(TranscriptView, NewLinesScrollOnlyWhenTheViewWasAtTheBottom) {
  TranscriptDocument document;
  for (int i = 1; i <= 80; ++i) document.addLine(spoken(100 + i, "line of text\n", i, std::nullopt));
  TranscriptView view(document, {});
  view.resize(400, 200);
  view.show();
  QScrollBar* bar = view.editor()->verticalScrollBar();
  // Without overflow the maximum would be 0 and both scroll checks below would pass without
  // testing anything; hence the 80 lines in a view 200 pixels high.
  ASSERT_GT(bar->maximum(), 0);
  bar->setValue(bar->maximum());
  document.addLine(spoken(500, "at the bottom\n", 200, std::nullopt));
  view.renderPendingLines();
  // The added line raises the maximum, so equality with the new value shows that the bar moved
  // along.
  EXPECT_EQ(bar->value(), bar->maximum());

  bar->setValue(0);
  document.addLine(spoken(501, "scrolled up\n", 201, std::nullopt));
  view.renderPendingLines();
  EXPECT_EQ(bar->value(), 0);
}

TEST(TranscriptView, RecolourChangesOnlyDefaultColouredText) {
  TranscriptDocument document;
  document.addLine(spoken(41, "plain\n", 1, std::nullopt));
  TranscriptView view(document, {});
  QTextCursor cursor = view.editor()->textCursor();
  cursor.setPosition(1);
  // Selects positions 1 and 2, the "pl" of "plain". Position 4, checked at the end, is the "i" and
  // keeps the default colour until the style changes.
  cursor.setPosition(3, QTextCursor::KeepAnchor);
  view.editor()->setTextCursor(cursor);
  QTextCharFormat red;
  red.setForeground(QColor(200, 0, 0));
  view.editor()->applyStyle(red);
  ASSERT_EQ(view.editor()->attributedText().attributesAt(1).foregroundColor, (RgbaColor{200, 0, 0, 255}));
  TranscriptView::Style style = view.style();
  style.fontColor = QColor(0, 0, 255);
  view.setStyle(style);
  const AttributedText text = view.editor()->attributedText();
  EXPECT_EQ(text.attributesAt(1).foregroundColor, (RgbaColor{200, 0, 0, 255}));
  EXPECT_EQ(text.attributesAt(4).foregroundColor, (RgbaColor{0, 0, 255, 255}));
}

}  // namespace
}  // namespace quillvane::app
