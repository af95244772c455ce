/*
 * Runs one document window: it joins document, recorder, player, importer and transcript view
 * through Qt signals and turns menu, button, drop and close events into calls on them. Recorder
 * and player changes come back as signals and end in updateControls, which recomputes both
 * buttons; changed lines mark the window modified. Saving and writing the recovery copy share a
 * path: pending lines are rendered and a snapshot taken on the GUI thread, a pool thread writes,
 * and the result is posted back. The recovery copy stays until a finished save or an accepted
 * close discards it.
 */
#include "app/shell/document-window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPalette>
#include <QPrintDialog>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QStatusBar>
#include <QTextDocument>
#include <QThreadPool>
#include <QUrl>
#include <QVBoxLayout>
#include <cmath>
#include <cstdio>

#include "app/document/app-identifiers.h"
#include "app/document/document-error.h"
#include "app/editor/provenance-text-edit.h"
#include "app/editor/transcript-view.h"
#include "app/playback/audio-player.h"
#include "app/shell/app-settings.h"
#include "app/shell/button-icons.h"
#include "app/shell/button-states.h"
#include "app/shell/command-set.h"
#include "app/shell/media-import.h"
#include "app/shell/recorder.h"
#include "app/shell/recovery-store.h"
#include "app/shell/sleep-prevention.h"

namespace quillvane::app {
namespace keys = settings_keys;
namespace {

// Reads the settings afresh on each call, with a default for a key that is not set. applySettings
// calls it again to restyle an open window.
TranscriptView::Style viewStyle(const AppSettings& settings) {
  TranscriptView::Style style;
  style.fontFamily = settings.stringOr(keys::kFontFamily, QStringLiteral("System"));
  style.fontSize = settings.doubleOr(keys::kFontSize, 13.0);
  // Without a chosen colour the editor follows the desktop's palette (black on white in a
  // light one, light text on a dark background in a dark one).
  const QPalette palette = QApplication::palette();
  style.fontColor = settings.colorOr(keys::kFontColor, palette.color(QPalette::Text));
  style.backgroundColor = settings.colorOr(keys::kBackgroundColor, palette.color(QPalette::Base));
  style.showSpeakerIds = settings.boolOr(keys::kShowSpeakerIds, true);
  return style;
}

// How often the recovery copy is written while recording (QUILLVANE_RECOVERY_INTERVAL
// seconds, at most 30).
int recoveryIntervalMs() {
  bool ok = false;
  const int seconds = qEnvironmentVariableIntValue("QUILLVANE_RECOVERY_INTERVAL", &ok);
  // Unset, non-numeric, zero, negative and too large values all fall back to 30 seconds: 5 gives
  // 5000 ms, 45 gives 30000 ms.
  return (ok && seconds > 0 && seconds <= 30) ? seconds * 1000 : 30'000;
}

}  // namespace

// The player, importer and view have to exist before buildLayout and buildMenus, which place the
// view, connect Cancel to the importer and bind the Edit menu to the view's editor. updateControls
// comes last because it needs the buttons and the notice made by buildLayout.
DocumentWindow::DocumentWindow(std::shared_ptr<TranscriptDocument> document, std::optional<std::filesystem::path> file,
                               const WindowServices& services, QWidget* parent)
    : QMainWindow(parent),
      document_(std::move(document)),
      file_(std::move(file)),
      services_(services),
      recorder_(services.makeRecorder()) {
  // A closed window deletes itself, so work handed to other threads holds a QPointer to it and not
  // a plain this.
  setAttribute(Qt::WA_DeleteOnClose);
  setAcceptDrops(true);
  setMinimumSize(100, 100);
  resize(720, 560);
  player_ = new AudioPlayer(services.makeAudioOutput(), this);
  import_ = new MediaImport(this);
  view_ = new TranscriptView(*document_, viewStyle(*services.settings), this);
  buildLayout();
  buildMenus();

  recorder_->setDocument(document_);
  recorder_->setCaptureFlags(services.settings->boolOr(keys::kRecordSystemAudio, true),
                             services.settings->boolOr(keys::kRecordMicAudio, true));
  // Asked once per window. updateControls keeps using this answer, which is why the notice tells
  // the user to open the window again.
  authorized_ = recorder_->isAuthorized();
  player_->setDocument(document_.get());
  document_->recording().resetPlaybackRange();

  connect(services.settings, &AppSettings::changed, this, &DocumentWindow::applySettings);
  connect(recorder_.get(), &Recorder::runningChanged, this, &DocumentWindow::onRecordingChanged);
  connect(recorder_.get(), &Recorder::failed, this, &DocumentWindow::showAlert);
  connect(player_, &AudioPlayer::playbackLineIdsUpdated, this,
          [this](const auto&, const std::vector<std::uint64_t>& newIds) { document_->setPlayingLineIds(newIds); });
  // Unlike a pause in togglePlayback, reaching the end rewinds the recording and does not remember
  // the playing lines.
  connect(player_, &AudioPlayer::playbackReachedEnd, this, [this] {
    player_->stop();
    document_->recording().rewindPlayback();
    document_->setPlayingLineIds({});
    updateControls();
  });
  connect(player_, &AudioPlayer::playbackError, this, [](const QString& description) {
    std::printf("Playback error: %s\n", qPrintable(description));
    std::fflush(stdout);
  });
  connect(player_, &AudioPlayer::isPlayingChanged, this, &DocumentWindow::updateControls);
  connect(view_, &TranscriptView::selectedLineIdsChanged, this,
          [this](const std::vector<std::uint64_t>& ids) { selectedLineIds_ = ids; });
  // A click plays its line only while recorder and player are both idle, so it can neither disturb
  // a recording nor restart running playback.
  connect(view_, &TranscriptView::lineClicked, this, [this](std::uint64_t id) {
    if (!recorder_->isRunning() && !player_->isPlaying() && document_->recording().blockCount() > 0) playLines({id});
  });
  connect(document_.get(), &TranscriptDocument::linesChanged, this, &DocumentWindow::markModified);
  connect(document_.get(), &TranscriptDocument::sessionTimesChanged, this, &DocumentWindow::markModified);
  connect(document_.get(), &TranscriptDocument::titleChanged, this, &DocumentWindow::updateTitle);

  connect(import_, &MediaImport::started, this, [this](const QString& name) {
    importLabel_->setText(tr("Importing %1").arg(name));
    importProgress_->setValue(0);
    importRow_->show();
  });
  connect(import_, &MediaImport::progress, this,
          [this](double fraction) { importProgress_->setValue(static_cast<int>(fraction * 100)); });
  connect(import_, &MediaImport::imported, this, [this](const QString& path, const std::vector<float>& samples) {
    // Keyed by path: importing the same file twice leaves one entry here, while the recorder is
    // handed the samples both times.
    extractedAudioBuffers_[path.toStdString()] = samples;
    recorder_->addImportedAudio(samples);
    markModified();
  });
  connect(import_, &MediaImport::failed, this, &DocumentWindow::showAlert);
  connect(import_, &MediaImport::idle, this, [this] {
    importRow_->hide();
    emit importFinished();
  });

  elapsedTimer_.setInterval(100);
  connect(&elapsedTimer_, &QTimer::timeout, this, [this] {
    updateInputLevels();
    // The time is measured from the start and not counted in ticks, so late ticks cause no drift.
    // 3725 seconds reads 1:02:05.
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - recordingStarted_).count();
    elapsed_->setText(QStringLiteral("%1:%2:%3")
                          .arg(seconds / 3600)
                          .arg((seconds / 60) % 60, 2, 10, QLatin1Char('0'))
                          .arg(seconds % 60, 2, 10, QLatin1Char('0')));
  });
  recoveryTimer_.setInterval(recoveryIntervalMs());
  connect(&recoveryTimer_, &QTimer::timeout, this, &DocumentWindow::writeRecoveryCopy);

  updateTitle();
  updateControls();
}

// Playback and recording are stopped while the members they work with still exist, then the
// recorder lets go of the document. The document can outlive the window, since a write on the pool
// shares ownership of it.
DocumentWindow::~DocumentWindow() {
  player_->stop();
  if (recorder_->isRunning()) recorder_->stop();
  recorder_->setDocument(nullptr);
}

bool DocumentWindow::isUntouchedNewDocument() const {
  // A single line still counts as untouched; a file, a modified mark or any recorded block does
  // not.
  return !file_ && !isWindowModified() && document_->recording().blockCount() == 0 && document_->lines().size() <= 1;
}

void DocumentWindow::buildLayout() {
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->addWidget(view_, 1);

  importRow_ = new QWidget(central);
  auto* importLayout = new QHBoxLayout(importRow_);
  importLabel_ = new QLabel(importRow_);
  importProgress_ = new QProgressBar(importRow_);
  importProgress_->setRange(0, 100);
  auto* cancel = new QPushButton(tr("Cancel"), importRow_);
  connect(cancel, &QPushButton::clicked, import_, &MediaImport::cancel);
  importLayout->addWidget(importLabel_);
  importLayout->addWidget(importProgress_, 1);
  importLayout->addWidget(cancel);
  // Shown by the importer's started signal and hidden again by idle.
  importRow_->hide();
  layout->addWidget(importRow_);

  auto* controls = new QHBoxLayout;
  controls->addStretch(1);
  systemLevel_ = new QProgressBar(central);
  micLevel_ = new QProgressBar(central);
  for (auto [bar, name] : {std::pair{systemLevel_, tr("System audio level")}, {micLevel_, tr("Microphone level")}}) {
    // The same 0 to 100 scale that updateInputLevels computes.
    bar->setRange(0, 100);
    bar->setTextVisible(false);
    bar->setFixedSize(60, 8);
    bar->setToolTip(name);
    bar->setAccessibleName(name);
    bar->hide();
  }
  recordButton_ = new QPushButton(central);
  playButton_ = new QPushButton(central);
  for (QPushButton* button : {recordButton_, playButton_}) {
    button->setIconSize(QSize(28, 28));
    button->setFlat(true);
    button->setFocusPolicy(Qt::StrongFocus);
  }
  recordButton_->setAccessibleName(tr("Record"));
  playButton_->setAccessibleName(tr("Play"));
  connect(recordButton_, &QPushButton::clicked, this, &DocumentWindow::toggleRecording);
  connect(playButton_, &QPushButton::clicked, this, &DocumentWindow::togglePlayback);
  elapsed_ = new QLabel(central);
  elapsed_->hide();
  auto* levels = new QVBoxLayout;
  levels->addWidget(systemLevel_);
  levels->addWidget(micLevel_);
  controls->addLayout(levels);
  controls->addWidget(recordButton_);
  controls->addWidget(playButton_);
  controls->addWidget(elapsed_);
  controls->addStretch(1);
  layout->addLayout(controls);

  notice_ = new QWidget(central);
  auto* noticeLayout = new QVBoxLayout(notice_);
  auto* title = new QLabel(tr("The audio server cannot be reached."), notice_);
  QFont large = title->font();
  large.setPointSizeF(large.pointSizeF() * 1.8);
  title->setFont(large);
  auto* detail = new QLabel(
      tr("Start PulseAudio (or PipeWire's PulseAudio service) and open the window again to record."), notice_);
  for (QLabel* label : {title, detail}) {
    label->setAlignment(Qt::AlignCenter);
    label->setWordWrap(true);
    noticeLayout->addWidget(label);
  }
  notice_->hide();
  layout->addWidget(notice_);
  setCentralWidget(central);
}

void DocumentWindow::buildMenus() {
  if (services_.addApplicationMenus) services_.addApplicationMenus(menuBar());
  // The callback may have added a menu with the object name fileMenu. The document entries then
  // join it; otherwise a File menu is made here.
  QMenu* file = menuBar()->findChild<QMenu*>(QStringLiteral("fileMenu"));
  if (!file) file = menuBar()->addMenu(tr("&File"));
  file->addAction(tr("&Save"), QKeySequence::Save, this, &DocumentWindow::save);
  file->addAction(tr("Save &As..."), QKeySequence::SaveAs, this, &DocumentWindow::saveAs);
  file->addSeparator();
  // These actions belong to the CommandSet and reach a window only through its active window,
  // whereas Save and Close are connected to this window directly.
  CommandSet& commands = *services_.commands;
  for (auto command :
       {CommandSet::importAudio, CommandSet::exportText, CommandSet::exportAudio, CommandSet::exportCaptions}) {
    file->addAction(commands.action(command));
  }
  file->addSeparator();
  file->addAction(commands.action(CommandSet::print));
  file->addSeparator();
  file->addAction(tr("&Close"), QKeySequence::Close, this, &QWidget::close);

  QMenu* edit = menuBar()->addMenu(tr("&Edit"));
  ProvenanceTextEdit* editor = view_->editor();
  edit->addAction(tr("&Undo"), QKeySequence::Undo, editor, &QTextEdit::undo);
  edit->addAction(tr("&Redo"), QKeySequence::Redo, editor, &QTextEdit::redo);
  edit->addSeparator();
  edit->addAction(tr("Cu&t"), QKeySequence::Cut, editor, &QTextEdit::cut);
  edit->addAction(tr("&Copy"), QKeySequence::Copy, editor, &QTextEdit::copy);
  edit->addAction(tr("&Paste"), QKeySequence::Paste, editor, &QTextEdit::paste);
  edit->addAction(tr("Select &All"), QKeySequence::SelectAll, editor, &QTextEdit::selectAll);
  edit->addSeparator();
  edit->addAction(commands.action(CommandSet::findAndReplace));

  QMenu* format = menuBar()->addMenu(tr("F&ormat"));
  // Turns a setter into a slot. The setter reads the format at the cursor and writes one property
  // into an empty format, so what applyStyle receives holds just the property being toggled and
  // not the rest of the cursor's format. The editor is captured by pointer, the setter by copy,
  // because both are used long after buildMenus returns.
  auto style = [editor](const std::function<void(QTextCharFormat&, const QTextCharFormat&)>& set) {
    return [editor, set] {
      QTextCharFormat format;
      set(format, editor->currentCharFormat());
      editor->applyStyle(format);
    };
  };
  format->addAction(tr("&Bold"), QKeySequence::Bold, this, style([](QTextCharFormat& f, const QTextCharFormat& c) {
                      // Anything from DemiBold up counts as bold and is switched to Normal, so the
                      // first use on demi-bold text makes it lighter.
                      f.setFontWeight(c.fontWeight() >= QFont::DemiBold ? QFont::Normal : QFont::Bold);
                    }));
  format->addAction(tr("&Italic"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_I), this,
                    style([](QTextCharFormat& f, const QTextCharFormat& c) { f.setFontItalic(!c.fontItalic()); }));
  format->addAction(
      tr("&Underline"), QKeySequence::Underline, this,
      style([](QTextCharFormat& f, const QTextCharFormat& c) { f.setFontUnderline(!c.fontUnderline()); }));
  format->addAction(tr("Bigger"), QKeySequence::ZoomIn, editor, [editor] { editor->zoomIn(1); });
  format->addAction(tr("Smaller"), QKeySequence::ZoomOut, editor, [editor] { editor->zoomOut(1); });

  QMenu* recording = menuBar()->addMenu(tr("&Recording"));
  recording->addAction(tr("Start or Stop &Recording"), QKeySequence(Qt::CTRL | Qt::Key_R), this,
                       &DocumentWindow::toggleRecording);
  recording->addAction(tr("&Play or Pause"), QKeySequence(Qt::CTRL | Qt::Key_Return), this,
                       &DocumentWindow::togglePlayback);
}

void DocumentWindow::applyButtonState(QPushButton* button, const ButtonState& state) {
  button->setIcon(buttonIcon(state.iconName));
  button->setToolTip(state.toolTip);
  button->setEnabled(state.enabled);
  // Kept as dynamic properties so that the symbol and opacity can be read back from the button; a
  // QIcon does not tell which drawing it holds.
  button->setProperty("designedIcon", state.iconName);
  button->setProperty("opacity", state.opacity);
  QColor background = state.background;
  // Only the background is faded, through its alpha. HexArgb keeps the alpha in the colour's name:
  // blue at opacity 0.5 becomes #800000ff.
  background.setAlphaF(state.opacity);
  button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border-radius: 8px; "
                                       "padding: 10px; margin-bottom: 10px; }")
                            .arg(background.name(QColor::HexArgb)));
}

// Recomputes everything from the live recorder, player and document instead of adjusting single
// widgets, so it can be called after any change and in any order.
void DocumentWindow::updateControls() {
  ControlsState state;
  state.recording = recorder_->isRunning();
  state.recordingEnabled = recorder_->isRecordingEnabled();
  state.playing = player_->isPlaying();
  state.blockCount = document_->recording().blockCount();
  applyButtonState(recordButton_, recordButtonState(state));
  applyButtonState(playButton_, playButtonState(state));
  // With both capture sources switched off there is nothing to record, so an unreachable audio
  // server is not worth a notice.
  notice_->setVisible(!authorized_ && state.recordingEnabled);
}

void DocumentWindow::applySettings(const QString& key) {
  if (key == QLatin1String(keys::kRecordSystemAudio) || key == QLatin1String(keys::kRecordMicAudio)) {
    // The recorder gets the new flags before updateControls asks it whether recording is enabled;
    // the other way round the button would show the old setting.
    recorder_->setCaptureFlags(services_.settings->boolOr(keys::kRecordSystemAudio, true),
                               services_.settings->boolOr(keys::kRecordMicAudio, true));
    updateControls();
  }
  view_->setStyle(viewStyle(*services_.settings));
}

void DocumentWindow::updateTitle() {
  const QString name =
      file_ ? QString::fromStdString(file_->filename().string()) : QString::fromStdString(document_->title());
  // Qt replaces [*] with the modified marker while setWindowModified is true and hides it
  // otherwise. A file name takes precedence over the document's title.
  setWindowTitle(name + QStringLiteral("[*] \u2014 Quillvane Notes"));
}

void DocumentWindow::markModified() { setWindowModified(true); }

void DocumentWindow::updateInputLevels() {
  // The peak of the last 100 ms that each source recorded into the document.
  const std::vector<RecordingBlock> blocks = document_->recording().copyBlocks();
  if (blocks.empty()) return;
  auto peak = [](const AudioChannel& channel) {
    std::vector<float> tail;
    // The lower bound stops at 0, so a channel with 3000 samples is read whole. The largest
    // magnitude is capped at 1 and scaled: a peak of -0.5 shows as 50, one of 1.7 as 100.
    channel.copyRange(std::max<std::int64_t>(0, channel.size() - 4800), channel.size(), tail);
    float level = 0.0f;
    for (float sample : tail) level = std::max(level, std::abs(sample));
    return static_cast<int>(std::min(level, 1.0f) * 100);
  };
  systemLevel_->setValue(peak(blocks.back().systemAudio));
  micLevel_->setValue(peak(blocks.back().micAudio));
}

void DocumentWindow::toggleRecording() {
  if (player_->isPlaying()) return;
  // Tested before isRecordingEnabled, so that a running recording can still be stopped after both
  // sources were switched off in the settings.
  if (recorder_->isRunning()) {
    recorder_->stop();
    services_.sleepPrevention->release();
    return;
  }
  if (!recorder_->isRecordingEnabled()) return;
  recorder_->setCaptureFlags(services_.settings->boolOr(keys::kRecordSystemAudio, true),
                             services_.settings->boolOr(keys::kRecordMicAudio, true));
  // Taken before the start, so the recording does not begin without it. It is released on the stop
  // path above and again in onRecordingChanged.
  services_.sleepPrevention->take(SleepPrevention::kRecordingReason);
  recorder_->start();
}

// Follows the recorder's signal and not the button, so that stops from closeEvent or from the
// recorder itself also end the timers and release the sleep inhibition.
void DocumentWindow::onRecordingChanged(bool running) {
  if (running) {
    recordingStarted_ = std::chrono::steady_clock::now();
    elapsed_->setText(QStringLiteral("0:00:00"));
    elapsedTimer_.start();
    recoveryTimer_.start();
    // The first copy is written at once; otherwise a crash before the first timer tick would leave
    // nothing to recover.
    writeRecoveryCopy();
  } else {
    elapsedTimer_.stop();
    recoveryTimer_.stop();
    services_.sleepPrevention->release();
    markModified();
  }
  for (QWidget* widget : std::initializer_list<QWidget*>{elapsed_, systemLevel_, micLevel_}) {
    widget->setVisible(running);
  }
  updateControls();
}

void DocumentWindow::togglePlayback() {
  if (player_->isPlaying()) {
    player_->stop();
    // Read before the next line empties the document's list. The next start puts these ids back
    // and then sets the range from the current selection.
    pausedPlayingIds_ = document_->playingLineIds();
    document_->setPlayingLineIds({});
    return;
  }
  if (recorder_->isRunning() || document_->recording().blockCount() == 0) return;
  document_->setPlayingLineIds(pausedPlayingIds_);
  document_->updatePlaybackRange(selectedLineIds_);
  player_->play();
}

void DocumentWindow::playLines(const std::vector<std::uint64_t>& lineIds) {
  // Stopped first, so that the playback range is not changed under a running player.
  if (player_->isPlaying()) player_->stop();
  document_->updatePlaybackRange(lineIds);
  player_->play();
}

void DocumentWindow::writeRecoveryCopy() {
  // A round is skipped while the previous write is still under way, so two threads do not write
  // this copy at once. The next timer tick tries again.
  if (recoveryWriting_) return;
  // The path is chosen at the first write and reused until discardRecoveryCopy resets it, so one
  // recording does not leave a trail of copies.
  if (!recoveryCopy_) recoveryCopy_ = services_.recovery->newCopyPath();
  view_->renderPendingLines();
  document_->updateSnapshot();
  recoveryWriting_ = true;
  const std::filesystem::path path = *recoveryCopy_;
  // Sharing ownership lets the write finish after the window is gone; the QPointer tells the
  // callback whether there is still a window to inform.
  std::shared_ptr<TranscriptDocument> document = document_;
  QPointer<DocumentWindow> self(this);
  QThreadPool::globalInstance()->start([self, document, path] {
    bool ok = true;
    try {
      std::filesystem::create_directories(path.parent_path());
      document->save(path);
    } catch (const std::exception& error) {
      ok = false;
      std::fprintf(stderr, "Failed to write the recovery copy %s: %s\n", path.c_str(), error.what());
    }
    // Posted to the application object, because the window may be deleted meanwhile. The lambda
    // runs on the GUI thread, where windows are also deleted, so self cannot vanish between the
    // test and its use.
    QMetaObject::invokeMethod(qApp, [self, path, ok] {
      if (!self) return;
      self->recoveryWriting_ = false;
      if (ok) emit self->recoveryWritten(QString::fromStdString(path.string()));
    });
  });
}

void DocumentWindow::discardRecoveryCopy() {
  if (!recoveryCopy_) return;
  // A write still in progress could bring the file back after its removal, so it is waited for.
  // This blocks the GUI thread until the whole global pool is idle, other windows' writes
  // included.
  QThreadPool::globalInstance()->waitForDone();
  RecoveryStore::remove(*recoveryCopy_);
  recoveryCopy_.reset();
}

// Serves recorder and save failures as well as imports. exec runs a nested event loop: the caller
// waits for the answer, while timers and queued callbacks go on running.
void DocumentWindow::showAlert(const QString& text) {
  QMessageBox box(QMessageBox::Critical, tr("Quillvane Notes"), text, QMessageBox::Ok, this);
  box.setObjectName(QStringLiteral("importAlert"));
  box.exec();
}

void DocumentWindow::importAudio() {
  const QStringList files = QFileDialog::getOpenFileNames(this, tr("Import Audio"));
  std::vector<std::filesystem::path> paths;
  for (const QString& file : files) paths.emplace_back(file.toStdString());
  importFiles(paths);
}

void DocumentWindow::importFiles(const std::vector<std::filesystem::path>& files) {
  // A cancelled dialog or a drop without local files gives an empty list, which ends here so that
  // callers need not check.
  if (!files.empty()) import_->enqueue(files);
}

// Returns nullopt when the user cancels. The dialog adds the suffix to a name typed without one:
// Meeting becomes Meeting.rtf in a text export.
std::optional<std::filesystem::path> DocumentWindow::askExportPath(const QString& filter, const QString& suffix) {
  const QString title =
      document_->title().empty() ? QStringLiteral("Untitled") : QString::fromStdString(document_->title());
  QFileDialog dialog(this, tr("Export"));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setNameFilter(filter);
  dialog.setDefaultSuffix(suffix);
  dialog.selectFile(title);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return std::filesystem::path(dialog.selectedFiles().front().toStdString());
}

void DocumentWindow::exportText() {
  if (auto path = askExportPath(tr("Rich text (*.rtf)"), QStringLiteral("rtf"))) document_->exportRichText(*path);
}

void DocumentWindow::exportAudio() {
  if (auto path = askExportPath(tr("WAV audio (*.wav)"), QStringLiteral("wav"))) document_->exportMixedAudio(*path);
}

void DocumentWindow::exportCaptions() {
  auto path = askExportPath(tr("SubRip captions (*.srt)"), QStringLiteral("srt"));
  if (!path) return;
  try {
    document_->exportCaptions(*path);
  } catch (const DocumentError&) {
    // Nothing recorded: no captions, nothing shown.
  }
}

void DocumentWindow::print() {
  QPrinter printer(QPrinter::HighResolution);
  printer.setPageSize(QPageSize(QPageSize::A4));
  QPrintDialog dialog(&printer, this);
  if (dialog.exec() != QDialog::Accepted) return;
  // A clone is printed, so that laying the text out for paper cannot disturb the document shown in
  // the editor.
  std::unique_ptr<QTextDocument> copy(view_->editor()->document()->clone());
  copy->print(&printer);
}

void DocumentWindow::showFindAndReplace() { view_->showFind(); }

// True means that a path was available, not that the document is on disk. The outcome comes later
// with the saved signal; false means that Save As was cancelled.
bool DocumentWindow::save() {
  if (!file_) return saveAs();
  saveTo(*file_);
  return true;
}

bool DocumentWindow::saveAs() {
  const QString start = file_ ? QString::fromStdString(file_->string())
                              : QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation) + QLatin1Char('/') +
                                    QString::fromStdString(document_->title());
  QString chosen = QFileDialog::getSaveFileName(this, tr("Save As"), start,
                                                tr("Quillvane documents (*%1)").arg(QLatin1String(kPackageExtension)));
  if (chosen.isEmpty()) return false;
  // The dialog is given no default suffix, so a name typed without the extension gets it here.
  if (!chosen.endsWith(QLatin1String(kPackageExtension))) chosen += QLatin1String(kPackageExtension);
  saveTo(chosen.toStdString());
  return true;
}

void DocumentWindow::saveTo(const std::filesystem::path& path) {
  if (saving_) return;
  // Set here and cleared in the callback below, both on the GUI thread, so the flag needs no lock.
  // closeEvent reads it to put off closing.
  saving_ = true;
  statusBar()->showMessage(tr("Saving..."));
  // Lines that arrived since the last render belong in the saved text too.
  view_->renderPendingLines();
  document_->updateSnapshot();
  std::shared_ptr<TranscriptDocument> document = document_;
  QPointer<DocumentWindow> self(this);
  QThreadPool::globalInstance()->start([self, document, path] {
    QString failure;
    try {
      document->save(path);
    } catch (const std::exception& error) {
      failure = QString::fromUtf8(error.what());
    }
    QMetaObject::invokeMethod(qApp, [self, path, failure] {
      if (!self) return;
      self->saving_ = false;
      self->statusBar()->clearMessage();
      if (!failure.isEmpty()) {
        self->showAlert(tr("The document could not be saved: %1").arg(failure));
        // The pending close is dropped as well, so the window stays open with its unsaved changes.
        self->closeAfterSave_ = false;
        emit self->saved(false);
        return;
      }
      // Path, title and modified mark change only after the write has succeeded. stem drops the
      // last extension, so the title is the bare file name.
      self->file_ = path;
      self->document_->setTitle(path.stem().string());
      self->setWindowModified(false);
      self->updateTitle();
      // During a recording the copy is kept, since sound recorded after this save is not in the
      // saved file.
      if (!self->recorder_->isRunning()) self->discardRecoveryCopy();
      emit self->saved(true);
      // The flag is cleared before close enters closeEvent again, which now finds saving_ false
      // and the modified mark gone and does not ask a second time.
      if (std::exchange(self->closeAfterSave_, false)) self->close();
    });
  });
}

// Closing can take two passes. While a save is running, or when the user answers Save, the event
// is ignored and closeAfterSave_ is set; the save's callback then calls close again. An unmodified
// window or the answer Discard goes straight on to the end.
void DocumentWindow::closeEvent(QCloseEvent* event) {
  if (saving_) {
    closeAfterSave_ = true;
    event->ignore();
    return;
  }
  if (isWindowModified()) {
    const QString name =
        file_ ? QString::fromStdString(file_->filename().string()) : QString::fromStdString(document_->title());
    const auto answer = QMessageBox::warning(
        this, tr("Quillvane Notes"), tr("Do you want to save the changes made to \u201c%1\u201d?").arg(name),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Cancel) {
      event->ignore();
      return;
    }
    if (answer == QMessageBox::Save) {
      // Stopped before the save takes its snapshot, so that the file holds the recording up to
      // this moment.
      if (recorder_->isRunning()) recorder_->stop();
      closeAfterSave_ = true;
      // A cancelled Save As has to withdraw the flag, or a later ordinary save would close the
      // window unasked.
      if (!save()) closeAfterSave_ = false;
      event->ignore();
      return;
    }
  }
  // Stopping the recorder ends the recovery timer through onRecordingChanged, so it comes before
  // the copy is removed.
  if (recorder_->isRunning()) recorder_->stop();
  player_->stop();
  discardRecoveryCopy();
  event->accept();
}

// Any drag is accepted, whatever it carries; dropEvent sorts out what can be imported.
void DocumentWindow::dragEnterEvent(QDragEnterEvent* event) { event->acceptProposedAction(); }
void DocumentWindow::dragMoveEvent(QDragMoveEvent* event) { event->acceptProposedAction(); }

void DocumentWindow::dropEvent(QDropEvent* event) {
  std::vector<std::filesystem::path> files;
  const QMimeData* data = event->mimeData();
  if (data->hasUrls()) {
    for (const QUrl& url : data->urls()) {
      // Other URLs are passed over without a message: two local files dropped with a web link
      // import the two files.
      if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
    }
  } else if (data->hasText()) {
    // A dropped snippet counts only when it is a file URL.
    const QUrl url(data->text().trimmed());
    if (url.isLocalFile()) files.emplace_back(url.toLocalFile().toStdString());
  }
  event->acceptProposedAction();
  importFiles(files);
}

void DocumentWindow::changeEvent(QEvent* event) {
  QMainWindow::changeEvent(event);
  // Only gaining focus is reported, not losing it, so the commands keep this window as their
  // target while a dialog has the focus.
  if (event->type() == QEvent::ActivationChange && isActiveWindow()) services_.commands->setActiveWindow(this);
}

}  // namespace quillvane::app
