// The application end to end on a real X server (Xvfb) and a private PulseAudio server:
// record synthesised speech from the loudspeakers' monitor, save, reopen, play two selected
// lines, export, import an MP3 and an MP4. Every wait is on an observable condition (a
// signal, a document change, a file) with a generous bound, never a fixed sleep.
// Screenshots of the main states go to the test artifacts directory.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <fstream>
#include <set>

#include "app/document/wav-codec.h"
#include "app/editor/provenance-text-edit.h"
#include "app/editor/transcript-view.h"
#include "app/playback/audio-player.h"
#include "app/shell/app-settings.h"
#include "app/shell/application-setup.h"
#include "app/shell/recorder.h"
#include "app/shell/recovery-store.h"
#include "tests/app/desktop/temp-dir.h"
#include "tests/binding/pulse-test-server.h"

namespace quillvane::app {
namespace {

using testing::Contains;
using testing::Each;
using testing::SizeIs;

const std::filesystem::path kArtifacts = std::filesystem::path(QUILLVANE_BINARY_DIR) / "test-artifacts" / "gui";

// Pending events are processed before the grab so that queued layout and text updates show in the
// picture.
void screenshot(QWidget* window, const std::string& name) {
  std::filesystem::create_directories(kArtifacts);
  QApplication::processEvents();
  window->grab().save(QString::fromStdString((kArtifacts / (name + ".png")).string()));
}

// Succeeds only if the program started, ended within 60 seconds, did not crash and returned 0. The
// exit status is tested before the exit code because the code means nothing after a crash. The
// call blocks without running the application's event loop.
bool run(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.start(program, arguments);
  return process.waitForFinished(60000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Lines with recognised text (not the leading line).
std::vector<TranscriptLine> spokenLines(const TranscriptDocument& document) {
  // The lines are copied, so a result stays usable after the document changes or its window
  // closes; the first test compares against such a copy after reopening the package.
  std::vector<TranscriptLine> lines;
  for (const TranscriptLine& line : document.lines()) {
    if (line.id != 0) lines.push_back(line);
  }
  return lines;
}

// Members are destroyed in reverse order, so the application goes first, while the sound server
// and the directory with its settings and recovery files still exist. Keep app_ last.
class NotesEndToEnd : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.ready()) << server_.error();
    // Set before the application is created, so that the model path is already in the environment
    // when anything in it looks for the model.
    qputenv("QUILLVANE_MODEL_PATH", QUILLVANE_KIT_MODEL_DIR);
    const QString wav = QString::fromStdString((dir_.path() / "speech.wav").string());
    const QString pause = QString::fromStdString((dir_.path() / "pause.wav").string());
    ASSERT_TRUE(run("espeak-ng", {"-w", QString::fromStdString((dir_.path() / "a.wav").string()),
                                  "Good morning everyone, the weekly review starts now."}));
    ASSERT_TRUE(run("espeak-ng", {"-w", QString::fromStdString((dir_.path() / "b.wav").string()),
                                  "The release went out on Tuesday and the feedback was positive."}));
    // One and a half seconds of silence. It has the sample rate and channel count of the
    // synthesised speech because sox joins files only when these agree.
    ASSERT_TRUE(run("sox", {"-n", "-r", "22050", "-c", "1", "-b", "16", pause, "trim", "0", "1.5"}));
    // The order is first sentence, pause, second sentence, pause. The gap between the sentences
    // gives the recogniser a place to split them, which the check for at least two lines depends
    // on. The joined result is resampled to 48000 Hz.
    ASSERT_TRUE(run("sox", {QString::fromStdString((dir_.path() / "a.wav").string()), pause,
                            QString::fromStdString((dir_.path() / "b.wav").string()), pause, "-r", "48000", wav}));
    speech_ = dir_.path() / "speech.wav";
    auto settings = std::make_unique<AppSettings>(QString::fromStdString((dir_.path() / "settings.ini").string()));
    settings->setBool(settings_keys::kRecordSystemAudio, true);
    settings->setBool(settings_keys::kRecordMicAudio, false);
    app_ = std::make_unique<NotesApplication>(desktopPlatform(), std::move(settings),
                                              std::make_unique<RecoveryStore>(dir_.path() / "recovery"));
  }

  quillvane_test::PulseTestServer server_;
  quillvane_test::TempDir dir_;
  std::filesystem::path speech_;
  std::unique_ptr<NotesApplication> app_;
};

TEST_F(NotesEndToEnd, RecordSaveReopenPlayExportAndImport) {
  DocumentWindow* window = app_->newDocument();
  window->resize(900, 640);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  screenshot(window, "01-new-window");

  // Record what the loudspeakers play.
  QSignalSpy running(window->recorder(), &Recorder::runningChanged);
  window->toggleRecording();
  // The signal may already have been emitted inside toggleRecording(), and wait() only notices new
  // emissions. Checking the spy first covers both cases; the waits for saving and importing below
  // use the same pattern.
  ASSERT_TRUE(!running.isEmpty() || running.wait(60000)) << "recording did not start";
  ASSERT_TRUE(running.last().at(0).toBool());
  // The speech may start only once the server sees a recording stream, otherwise its first words
  // would be lost.
  ASSERT_TRUE(server_.waitForRecording(std::chrono::seconds(20)));
  ASSERT_TRUE(server_.play(speech_));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !spokenLines(window->document()).empty(); }, 60000))
      << "no line was transcribed while recording";
  screenshot(window, "02-recording");
  window->toggleRecording();
  // Stopping is not finished when toggleRecording() returns. Once the recorder reports that it has
  // stopped, one more round of event processing delivers updates still queued for the document,
  // and only then are the lines counted.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !window->recorder()->isRunning(); }, 60000));
  QApplication::processEvents();
  const std::vector<TranscriptLine> recorded = spokenLines(window->document());
  ASSERT_THAT(recorded, SizeIs(testing::Ge(2u))) << "two sentences should give two lines";
  EXPECT_GE(window->document().recording().blockCount(), 1u);
  EXPECT_TRUE(window->playButton()->isEnabled());
  screenshot(window, "03-stopped");

  // Save and open again.
  const std::filesystem::path package = dir_.path() / "meeting.quillvane";
  QSignalSpy saved(window, &DocumentWindow::saved);
  window->saveTo(package);
  ASSERT_TRUE(!saved.isEmpty() || saved.wait(60000));
  ASSERT_TRUE(saved.at(0).at(0).toBool());
  window->close();
  DocumentWindow* reopened = app_->openDocument(package);
  ASSERT_NE(reopened, nullptr);
  reopened->resize(900, 640);
  ASSERT_TRUE(QTest::qWaitForWindowExposed(reopened));
  const std::vector<TranscriptLine> lines = spokenLines(reopened->document());
  ASSERT_EQ(lines.size(), recorded.size());

  // Select the first two lines and play them: the player reports exactly their ids.
  ProvenanceTextEdit* editor = reopened->transcriptView()->editor();
  const AttributedText text = editor->attributedText();
  // A length of 0 means "not found yet". A line can be split into several metadata runs, and this
  // condition keeps the first run of each line instead of overwriting it with a later one.
  TextRange first{text.length(), 0}, second{text.length(), 0};
  for (const auto& run : text.lineMetadataRuns()) {
    if (!run.metadata) continue;
    if (run.metadata->lineId == lines[0].id && first.length == 0) first = run.range;
    if (run.metadata->lineId == lines[1].id && second.length == 0) second = run.range;
  }
  QTextCursor cursor(editor->document());
  cursor.setPosition(static_cast<int>(first.location));
  // The anchor stays at the start of the first line and the caret stops one character before the
  // end of the second line's run. For a run from 40 to 60 the caret is at 59, so the selection
  // cannot touch a third line.
  cursor.setPosition(static_cast<int>(second.end() - 1), QTextCursor::KeepAnchor);
  editor->setTextCursor(cursor);
  ASSERT_EQ(editor->selectedLineIds(), (std::vector<std::uint64_t>{lines[0].id, lines[1].id}));
  // A set, because the same id is reported again with each position update while its line plays.
  // It collects ids over the whole playback, so a line outside the selection that was reported
  // even briefly fails the loop below.
  std::set<std::uint64_t> reported;
  QObject::connect(
      reopened->player(), &AudioPlayer::playbackLineIdsUpdated,
      [&](const auto&, const std::vector<std::uint64_t>& ids) { reported.insert(ids.begin(), ids.end()); });
  QSignalSpy ended(reopened->player(), &AudioPlayer::playbackReachedEnd);
  reopened->togglePlayback();
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened->document().playingLineIds().empty(); }, 30000));
  screenshot(reopened, "04-playing");
  ASSERT_TRUE(ended.wait(60000) || !ended.isEmpty()) << "playback did not reach the end";
  EXPECT_THAT(reported, Contains(lines[0].id));
  EXPECT_THAT(reported, Contains(lines[1].id));
  for (std::uint64_t id : reported) EXPECT_TRUE(id == lines[0].id || id == lines[1].id) << id;
  ASSERT_TRUE(QTest::qWaitFor([&] { return !reopened->player()->isPlaying(); }, 10000));

  // Exports.
  const auto srt = dir_.path() / "meeting.srt", rtf = dir_.path() / "meeting.rtf", wav = dir_.path() / "meeting.wav";
  reopened->document().exportCaptions(srt);
  ASSERT_TRUE(reopened->document().exportRichText(rtf));
  ASSERT_TRUE(reopened->document().exportMixedAudio(wav));
  std::ifstream captions(srt);
  std::string firstCue;
  std::getline(captions, firstCue);
  EXPECT_EQ(firstCue, "1");
  std::ifstream rich(rtf);
  std::string rtfStart(5, '\0');
  rich.read(rtfStart.data(), 5);
  EXPECT_EQ(rtfStart, "{\\rtf");
  // In the 48 kHz mono 16-bit layout that WavCodec writes, 48000 bytes are about half a second of
  // sound, so a file with little more than a header fails.
  EXPECT_GT(std::filesystem::file_size(wav), 48000u);

  // Import an MP3 and an MP4 made from the speech.
  const auto mp3 = dir_.path() / "speech.mp3", mp4 = dir_.path() / "speech.mp4";
  ASSERT_TRUE(run("ffmpeg", {"-y", "-loglevel", "error", "-i", QString::fromStdString(speech_.string()),
                             QString::fromStdString(mp3.string())}));
  // The generated blue picture gives the MP4 a video stream beside the speech, so the import has
  // to find the audio track among several. The option -shortest ends the file with the shorter of
  // the two inputs.
  ASSERT_TRUE(run("ffmpeg", {"-y", "-loglevel", "error", "-f", "lavfi", "-i", "color=c=blue:s=64x64:d=7", "-i",
                             QString::fromStdString(speech_.string()), "-shortest", "-c:v", "mpeg4", "-c:a", "aac",
                             QString::fromStdString(mp4.string())}));
  const std::size_t before = spokenLines(reopened->document()).size();
  QSignalSpy importFinished(reopened, &DocumentWindow::importFinished);
  reopened->importFiles({mp3, mp4});
  ASSERT_TRUE(!importFinished.isEmpty() || importFinished.wait(120000));
  screenshot(reopened, "05-imported");
  // The end of the import does not imply that recognition has caught up, so the lines get a wait
  // of their own. Two more than before is the minimum of one per file.
  ASSERT_TRUE(QTest::qWaitFor([&] { return spokenLines(reopened->document()).size() >= before + 2; }, 120000))
      << "the imported files gave no lines";
  screenshot(reopened, "06-imported-lines");
  // The imported lines changed the document after it was opened; clearing the flag lets close()
  // find an unmodified window.
  reopened->setWindowModified(false);
  reopened->close();
}

// Spoken lines of the newest recovery copy under `directory` (none while there is no copy).
std::size_t recoveredLineCount(const std::filesystem::path& directory) {
  const auto copies = RecoveryStore(directory).leftovers();
  if (copies.empty()) return 0;
  // Another process may be writing the copy at this moment. A failed open counts as no lines, so a
  // polling caller simply tries again.
  try {
    return spokenLines(*TranscriptDocument::open(copies.back())).size();
  } catch (const std::exception&) {
    return 0;  // being written
  }
}

TEST_F(NotesEndToEnd, KillingTheAppWhileRecordingOffersTheRecoveredDocumentAtTheNextStart) {
  const auto state = dir_.path() / "state";
  QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
  environment.insert("XDG_STATE_HOME", QString::fromStdString(state.string()));
  environment.insert("XDG_CONFIG_HOME", QString::fromStdString((dir_.path() / "config").string()));
  // Both processes below get this same environment. That is what lets the second one find the copy
  // left by the first, while the user's own state and settings stay untouched.
  environment.insert("QUILLVANE_RECOVERY_INTERVAL", "1");
  // System audio only: the private server's default source is the loudspeakers' monitor.
  std::filesystem::create_directories(dir_.path() / "config" / "Quillvane");
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before the program that reads it starts.
  std::ofstream(dir_.path() / "config" / "Quillvane" / "Quillvane Notes.conf")
      << "[General]\nrecordMicAudio=false\nrecordSystemAudio=true\n";
  QProcess notes;
  notes.setProcessEnvironment(environment);
  notes.start(QUILLVANE_NOTES_BINARY, {"--record"});
  ASSERT_TRUE(notes.waitForStarted(20000));
  ASSERT_TRUE(server_.waitForRecording(std::chrono::seconds(60)));
  ASSERT_TRUE(server_.play(speech_));
  const auto recovery = state / "quillvane" / "recovery";
  ASSERT_TRUE(QTest::qWaitFor([&] { return recoveredLineCount(recovery) >= 1; }, 60000))
      << "no recovery copy with lines was written";
  notes.kill();  // SIGKILL: no chance to clean up
  // Waits for the killed process to be gone before counting again, so the second count sees the
  // copy exactly as the crash left it.
  notes.waitForFinished(10000);
  const std::size_t recovered = recoveredLineCount(recovery);
  EXPECT_GE(recovered, 1u);

  QProcess again;
  again.setProcessEnvironment(environment);
  again.start(QUILLVANE_NOTES_BINARY, {});
  ASSERT_TRUE(again.waitForStarted(20000));
  QByteArray output;
  ASSERT_TRUE(QTest::qWaitFor(
      [&] {
        // Each read returns only what is new, and the message may arrive in pieces. Appending to
        // one buffer lets the search match text split across two reads.
        output += again.readAllStandardOutput();
        return output.contains("Offering recovered document: ");
      },
      60000))
      << output.toStdString();
  EXPECT_THAT(output.toStdString(), testing::HasSubstr(recovery.string()));
  again.kill();
  again.waitForFinished(10000);
}

}  // namespace
}  // namespace quillvane::app
