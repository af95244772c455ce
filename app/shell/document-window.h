// One document's window: the transcript view, the record and play buttons with the input
// level meters and elapsed time, the audio-server notice, import progress; saving (off the
// main thread), the save prompt on close, exports, print, drops of media files, and the
// recovery copy written while recording.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "app/document/transcript-document.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillvane::app {

class AppSettings;
class AudioOutput;
class AudioPlayer;
class CommandSet;
class MediaImport;
class Recorder;
class RecoveryStore;
class SleepPrevention;
class TranscriptView;
struct ButtonState;

// What a window needs from the application; shared by all windows.
struct WindowServices {
  AppSettings* settings = nullptr;
  CommandSet* commands = nullptr;
  SleepPrevention* sleepPrevention = nullptr;
  RecoveryStore* recovery = nullptr;
  std::function<std::unique_ptr<Recorder>()> makeRecorder;
  std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
  // Menu actions the application handles (New, Open, Open Recent, Settings, Quit).
  std::function<void(QMenuBar*)> addApplicationMenus;
};

class DocumentWindow : public QMainWindow {
  Q_OBJECT

 public:
  // `file` is where the document was opened from (none for a new document).
  DocumentWindow(std::shared_ptr<TranscriptDocument> document, std::optional<std::filesystem::path> file,
                 const WindowServices& services, QWidget* parent = nullptr);
  ~DocumentWindow() override;

  TranscriptDocument& document() { return *document_; }
  TranscriptView* transcriptView() const { return view_; }
  AudioPlayer* player() const { return player_; }
  Recorder* recorder() const { return recorder_.get(); }
  QPushButton* recordButton() const { return recordButton_; }
  QPushButton* playButton() const { return playButton_; }
  const std::optional<std::filesystem::path>& file() const { return file_; }
  bool isUntouchedNewDocument() const;

  // Window actions (also the shared commands).
  void importAudio();
  void importFiles(const std::vector<std::filesystem::path>& files);
  void exportText();
  void exportAudio();
  void exportCaptions();
  void print();
  void showFindAndReplace();
  bool save();
  bool saveAs();
  // Saves to `path` off the main thread; `saved` reports the outcome.
  void saveTo(const std::filesystem::path& path);

  void toggleRecording();
  void togglePlayback();
  // Plays the given lines from their start (a click on a line while stopped).
  void playLines(const std::vector<std::uint64_t>& lineIds);
  void updateControls();
  bool isSaving() const { return saving_; }

 signals:
  void saved(bool success);
  void importFinished();
  void recoveryWritten(const QString& path);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dragMoveEvent(QDragMoveEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void buildMenus();
  void buildLayout();
  void applyButtonState(QPushButton* button, const ButtonState& state);
  void applySettings(const QString& key);
  void updateTitle();
  void markModified();
  void updateInputLevels();
  void onRecordingChanged(bool running);
  void writeRecoveryCopy();
  void discardRecoveryCopy();
  void showAlert(const QString& text);
  std::optional<std::filesystem::path> askExportPath(const QString& filter, const QString& suffix);

  std::shared_ptr<TranscriptDocument> document_;
  std::optional<std::filesystem::path> file_;
  WindowServices services_;
  std::unique_ptr<Recorder> recorder_;
  AudioPlayer* player_ = nullptr;
  MediaImport* import_ = nullptr;
  TranscriptView* view_ = nullptr;
  QPushButton* recordButton_ = nullptr;
  QPushButton* playButton_ = nullptr;
  QLabel* elapsed_ = nullptr;
  QProgressBar* systemLevel_ = nullptr;
  QProgressBar* micLevel_ = nullptr;
  QWidget* notice_ = nullptr;
  QWidget* importRow_ = nullptr;
  QLabel* importLabel_ = nullptr;
  QProgressBar* importProgress_ = nullptr;
  QTimer elapsedTimer_;
  QTimer recoveryTimer_;
  std::chrono::steady_clock::time_point recordingStarted_;
  bool authorized_ = true;
  bool saving_ = false;
  bool closeAfterSave_ = false;
  std::vector<std::uint64_t> selectedLineIds_;
  std::vector<std::uint64_t> pausedPlayingIds_;
  std::map<std::string, std::vector<float>> extractedAudioBuffers_;
  std::optional<std::filesystem::path> recoveryCopy_;
  bool recoveryWriting_ = false;
};

}  // namespace quillvane::app
