/*
 * Drives document windows through a fake application whose recorders, audio outputs and sleep
 * prevention are plain objects that a test can set and inspect. A test usually creates a window,
 * takes the newest fake with back(), acts through the window's public methods and then compares
 * controls, document and fake. Saving, playback updates and recovery copies complete through the
 * event loop, so those tests wait on a signal or condition before checking. Message boxes are
 * answered by polling timers. Tests that change a document clear its modified flag before closing,
 * unless it was saved.
 */
#include "app/shell/document-window.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDropEvent>
#include <QFile>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include "app/editor/provenance-text-edit.h"
#include "app/editor/transcript-view.h"
#include "app/playback/audio-player.h"
#include "app/shell/command-set.h"
#include "app/shell/recovery-store.h"
#include "tests/app/gui/shell-fakes.h"

namespace quillvane::app {
namespace {

using quillvane_test::FakeApplication;

// Clicks `button` on the first message box that appears (also inside the box's own event
// loop) and returns the box's text.
QString answerMessageBox(QMessageBox::StandardButton button = QMessageBox::Ok, int timeoutMs = 10000) {
  // Doubles as the signal that a box was answered: the wait below ends once it is not empty. If no
  // suitable box appears in time, the caller gets an empty string, which then fails its
  // comparison.
  QString text;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      // button() returns null when the box does not offer the wanted button, so such a box is
      // passed over and polling goes on.
      if (box && box->isVisible() && box->button(button)) {
        // The text is copied and the timer stopped before the click, because the click can close
        // the box and run further handlers before it returns.
        text = box->text();
        poll.stop();
        box->button(button)->click();
        return;
      }
    }
  });
  poll.start();
  (void)QTest::qWaitFor([&] { return !text.isEmpty(); }, timeoutMs);
  return text;
}

// One row of the button table: the state to set up, followed by what both buttons must then show.
// The initialisers are positional, so a new field has to be added to each row in the same place.
struct ButtonCase {
  const char* name;
  bool enabled;    // recording enabled in settings
  bool recording;  // the recorder runs
  bool playing;
  bool hasBlocks;
  // Expected record button, then play button: icon, enabled, tooltip.
  const char* recordIcon;
  bool recordEnabled;
  const char* recordTip;
  const char* playIcon;
  bool playEnabled;
  const char* playTip;
};

// Makes test failures print the row's name instead of the raw bytes of the structure.
void PrintTo(const ButtonCase& c, std::ostream* out) { *out << c.name; }

class ButtonTable : public testing::TestWithParam<ButtonCase> {};

TEST_P(ButtonTable, ButtonsShowTheirStateAndTooltip) {
  const ButtonCase& c = GetParam();
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  // The newest recorder belongs to the window just created, so it has to be fetched after
  // newDocument().
  auto* recorder = fake.recorders.back();
  recorder->enabled = c.enabled;
  if (c.hasBlocks) {
    // The block comes first because the audio is appended to it. 48000 samples are one second at
    // 48 kHz, enough for the play button to have something to offer.
    window->document().appendRecordingBlock(1000.0);
    window->document().appendSystemAudio(std::vector<float>(48000, 0.1f));
  }
  recorder->running = c.recording;
  if (c.playing) window->player()->play();
  // Writing the fake's fields directly emits no signal, so the window has to be told to read the
  // state again.
  window->updateControls();

  QPushButton* record = window->recordButton();
  QPushButton* play = window->playButton();
  EXPECT_EQ(record->property("designedIcon").toString(), c.recordIcon);
  EXPECT_EQ(record->isEnabled(), c.recordEnabled);
  EXPECT_EQ(record->toolTip(), c.recordTip);
  EXPECT_EQ(record->property("opacity").toDouble(), c.recordEnabled ? 1.0 : 0.5);
  EXPECT_EQ(play->property("designedIcon").toString(), c.playIcon);
  EXPECT_EQ(play->isEnabled(), c.playEnabled);
  EXPECT_EQ(play->toolTip(), c.playTip);
  EXPECT_EQ(play->property("opacity").toDouble(), c.playEnabled ? 1.0 : 0.5);
  window->player()->stop();
  window->setWindowModified(false);
  window->close();
}

// The rows also fix which reason wins when several apply. While recording, play is disabled
// although audio exists, and with both playback active and recording switched off, the record
// tooltip names the playback.
INSTANTIATE_TEST_SUITE_P(
    DocumentWindow, ButtonTable,
    testing::Values(ButtonCase{"NewWindow", true, false, false, false, "record.circle.fill", true, "Start Recording",
                               "play.circle.fill", false, "No audio recorded"},
                    ButtonCase{"Recording", true, true, false, true, "pause.circle.fill", true, "Stop Recording",
                               "play.circle.fill", false, "Recording in progress"},
                    ButtonCase{"StoppedWithAudio", true, false, false, true, "record.circle.fill", true,
                               "Start Recording", "play.circle.fill", true, "Play"},
                    ButtonCase{"Playing", true, false, true, true, "record.circle.fill", false, "Playback in progress",
                               "pause.circle.fill", true, "Pause"},
                    ButtonCase{"RecordingDisabled", false, false, false, false, "record.circle.fill", false,
                               "No audio recording enabled in settings", "play.circle.fill", false,
                               "No audio recorded"},
                    ButtonCase{"PlayingWithRecordingDisabled", false, false, true, true, "record.circle.fill", false,
                               "Playback in progress", "pause.circle.fill", true, "Pause"}),
    [](const testing::TestParamInfo<ButtonCase>& info) { return std::string(info.param.name); });

TEST(DocumentWindow, RecordButtonColourFollowsRecording) {
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  // Qt writes colours with alpha first, so #ff0000ff is opaque blue, and #ffff0000, expected while
  // recording, is opaque red.
  EXPECT_THAT(window->recordButton()->styleSheet().toStdString(), testing::HasSubstr("#ff0000ff"));
  window->toggleRecording();
  EXPECT_THAT(window->recordButton()->styleSheet().toStdString(), testing::HasSubstr("#ffff0000"));
  window->toggleRecording();
  window->setWindowModified(false);
  window->close();
}

TEST(CommandSet, TheSixCommandsHaveTheirTitlesAndShortcutsAndNeedADocumentWindow) {
  FakeApplication fake;
  CommandSet& commands = fake.app->commands();
  // The loops use the command's number as an index into this list, so the rows must stand in the
  // order of the enumeration, and a new command needs a row here.
  const std::vector<std::pair<QString, QKeySequence>> expected = {
      {"Import Audio...", QKeySequence("Ctrl+I")}, {"Export Text...", QKeySequence("Ctrl+E")},
      {"Export Audio...", QKeySequence()},         {"Export Captions...", QKeySequence()},
      {"Print...", QKeySequence("Ctrl+P")},        {"Find and Replace...", QKeySequence("Ctrl+F")}};
  for (int i = 0; i < CommandSet::count; ++i) {
    QAction* action = commands.action(static_cast<CommandSet::Command>(i));
    EXPECT_EQ(action->text(), expected[i].first);
    EXPECT_EQ(action->shortcut(), expected[i].second);
    EXPECT_FALSE(action->isEnabled()) << action->text().toStdString();
  }
  DocumentWindow* window = fake.app->newDocument();
  for (int i = 0; i < CommandSet::count; ++i)
    EXPECT_TRUE(commands.action(static_cast<CommandSet::Command>(i))->isEnabled());
  // The commands may be disabled only after the event loop has run. The wait watches just one of
  // them and its result is dropped, because the loop after it checks each command and reports a
  // failure by itself.
  window->close();
  (void)QTest::qWaitFor([&] { return !commands.action(CommandSet::print)->isEnabled(); }, 2000);
  for (int i = 0; i < CommandSet::count; ++i) {
    EXPECT_FALSE(commands.action(static_cast<CommandSet::Command>(i))->isEnabled());
  }
}

TEST(DocumentWindow, RecordingTwiceTakesAndReleasesSleepPreventionOnce) {
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  window->toggleRecording();
  window->toggleRecording();
  // Two toggles are one start and one stop. Counting both sides catches a request taken twice as
  // well as one that is never released.
  EXPECT_EQ(fake.sleepTaken, 1);
  EXPECT_EQ(fake.sleepReleased, 1);
  EXPECT_EQ(fake.recorders.back()->starts, 1);
  EXPECT_EQ(fake.recorders.back()->stops, 1);
  window->setWindowModified(false);
  window->close();
}

TEST(DocumentWindow, DroppingATextFileShowsTheNoAudioAlert) {
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  const QString path = fake.directory.filePath("notes.txt");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("These are my notes, not audio.\n");
  file.close();

  QMimeData data;
  data.setUrls({QUrl::fromLocalFile(path)});
  QDragEnterEvent enter(QPoint(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window, &enter);
  // Qt delivers a drop only after the drag was accepted on entry. The events are sent by hand
  // here, so this needs its own check.
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(50, 50), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
  // sendEvent() returns only after the handler has finished, and the helper that answers the box
  // starts afterwards. The alert therefore has to open without blocking the drop handler, or the
  // test would hang here.
  QApplication::sendEvent(window, &drop);
  EXPECT_EQ(answerMessageBox(), "No audio tracks found in file: notes.txt");
  EXPECT_TRUE(fake.recorders.back()->imported.empty());
  window->close();
}

TEST(DocumentWindow, PlayPauseResumeAndTheEndRewinds) {
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  TranscriptDocument& document = window->document();
  document.appendRecordingBlock(1000.0);
  document.appendSystemAudio(std::vector<float>(48000, 0.25f));
  TranscriptLine line;
  line.id = 77;
  line.text = "one\n";
  line.startTime = 1000.0;
  // The line covers 1000.0 to 1000.5, the first half of the one-second block, so it is the current
  // line after the first pull of 4800 samples, a tenth of a second in.
  line.duration = 0.5;
  document.addLine(line);
  window->transcriptView()->renderPendingLines();
  auto* output = fake.outputs.back();

  window->togglePlayback();
  ASSERT_TRUE(output->running());
  EXPECT_EQ(output->pull(4800)[0], 0.25f);
  (void)QTest::qWaitFor([&] { return document.playingLineIds() == std::vector<std::uint64_t>{77}; }, 2000);
  EXPECT_EQ(document.playingLineIds(), std::vector<std::uint64_t>{77});
  window->togglePlayback();  // pause
  EXPECT_FALSE(output->running());
  EXPECT_TRUE(document.playingLineIds().empty());
  // Taken after the pause and compared after resuming, so a resume that starts over or skips ahead
  // is noticed.
  const auto paused = document.recording().playbackRange().currentOffset;
  window->togglePlayback();  // resume from the same place
  EXPECT_EQ(document.recording().playbackRange().currentOffset, paused);
  // After the first pull 43200 samples remain, which nine pulls use up. Twenty leave a margin and
  // also ask the output for data past the end.
  for (int i = 0; i < 20; ++i) output->pull(4800);
  (void)QTest::qWaitFor([&] { return !window->player()->isPlaying(); }, 2000);
  EXPECT_FALSE(window->player()->isPlaying());
  EXPECT_TRUE(document.playingLineIds().empty());
  EXPECT_EQ(document.recording().playbackRange().currentOffset, 0);
  window->setWindowModified(false);
  window->close();
}

TEST(DocumentWindow, SaveClearsTheModifiedFlagAndTheDocumentOpensAgain) {
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  TranscriptLine line;
  line.id = 5;
  line.text = "kept\n";
  line.startTime = 1000.0;
  line.duration = 1.0;
  window->document().addLine(line);
  EXPECT_TRUE(window->isWindowModified());
  // windowTitle() returns the text with Qt's [*] placeholder still in it; the placeholder becomes
  // a star, or nothing, only when the title is displayed.
  EXPECT_THAT(window->windowTitle().toStdString(), testing::StartsWith("Untitled[*]"));

  const std::filesystem::path path = fake.directory.filePath("meeting.quillvane").toStdString();
  QSignalSpy saved(window, &DocumentWindow::saved);
  window->saveTo(path);
  // A bare wait() is enough only because the signal arrives from the event loop after saveTo() has
  // returned; one emitted during the call would be missed.
  ASSERT_TRUE(saved.wait(10000));
  EXPECT_TRUE(saved.at(0).at(0).toBool());
  EXPECT_FALSE(window->isWindowModified());
  EXPECT_THAT(window->windowTitle().toStdString(), testing::StartsWith("meeting.quillvane[*]"));
  window->close();

  DocumentWindow* reopened = fake.app->openDocument(path);
  ASSERT_NE(reopened, nullptr);
  // The added line comes second because a document also holds a leading line at index 0.
  ASSERT_EQ(reopened->document().lines().size(), 2u);
  EXPECT_EQ(reopened->document().lines()[1].text, "kept\n");
  EXPECT_THAT(reopened->transcriptView()->editor()->toPlainText().toStdString(), testing::HasSubstr("kept"));
  EXPECT_EQ(fake.app->recentDocuments().front().toStdString(), path.string());
  reopened->close();
}

TEST(DocumentWindow, RecordingWritesARecoveryCopyThatTheNextStartOffers) {
  FakeApplication fake;
  DocumentWindow* window = fake.app->newDocument();
  QSignalSpy written(window, &DocumentWindow::recoveryWritten);
  window->toggleRecording();
  ASSERT_TRUE(written.wait(10000));
  TranscriptLine line;
  line.id = 9;
  line.text = "recovered words\n";
  line.startTime = 1000.5;
  line.duration = 1.0;
  window->document().addLine(line);
  // A crash: the window goes away without closing; the copy stays.
  const auto leftovers = fake.app->recovery().leftovers();
  ASSERT_EQ(leftovers.size(), 1u);

  QString offered;
  QTimer poll;
  // offerRecoveredDocuments() returns only after its question has been answered, on this same
  // thread. The timer that clicks Yes must therefore be running before the call; a helper called
  // afterwards would never get its turn.
  QObject::connect(&poll, &QTimer::timeout, [&] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
        offered = box->text();
        box->button(QMessageBox::Yes)->click();
      }
    }
  });
  poll.start(20);
  const auto restored = fake.app->offerRecoveredDocuments();
  EXPECT_THAT(offered.toStdString(), testing::HasSubstr("Restore the recovered document?"));
  ASSERT_EQ(restored.size(), 1u);
  // Restored content has not been saved to a place of the user's choosing, so the window must
  // count as modified. The copy itself is gone from the leftovers, so it is not offered again.
  EXPECT_TRUE(restored[0]->isWindowModified());
  EXPECT_TRUE(fake.app->recovery().leftovers().empty());
  window->toggleRecording();
  window->setWindowModified(false);
  window->close();
  restored[0]->setWindowModified(false);
  restored[0]->close();
}

}  // namespace
}  // namespace quillvane::app
