// The transcript of one open window: its lines, recorded audio, edited text and the
// snapshot that saving writes.
//
// Lines, the title, the selection, the attributed text and the published properties belong
// to the main thread. `snapshot()` may be called from any thread (it holds `snapshotLock`);
// the block and playback operations may be called from any thread (they hold the
// timeline's `recordingBlocksLock`). The two locks are never held together.
//
// Observers connect to the change signals; they are emitted on the main thread after the
// change is complete.
#pragma once

#include <QObject>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "app/document/attributed-text.h"
#include "app/document/document-data.h"
#include "app/document/recording-timeline.h"
#include "app/document/settings-reader.h"
#include "app/document/transcript-line-range.h"
#include "app/document/transcript-line.h"
#include "app/document/undo-registrar.h"

namespace quillvane::app {

class TranscriptDocument : public QObject {
  Q_OBJECT

 public:
  using DocumentData = app::DocumentData;
  struct TimeRange {
    std::optional<Timestamp> start;
    std::optional<Timestamp> end;
  };

  static constexpr char kEchoCancellationKey[] = "enableEchoCancellation";
  static constexpr char kSaveAudioToFileKey[] = "saveAudioToFile";

  // A new document: title "Untitled", the leading line, and a first snapshot (without
  // lines) that can be saved. Without settings, every setting has its default.
  explicit TranscriptDocument(std::shared_ptr<const SettingsReader> settings = nullptr);
  // A document read from a package (see PackageReader); no leading line is inserted.
  TranscriptDocument(DocumentData loaded, std::string title, std::shared_ptr<const SettingsReader> settings = nullptr);
  ~TranscriptDocument() override;

  // Reads the package at `path`; its file name becomes the title. Throws DocumentError.
  static std::unique_ptr<TranscriptDocument> open(const std::filesystem::path& path,
                                                  std::shared_ptr<const SettingsReader> settings = nullptr);
  // Writes the current snapshot to `path` (see PackageWriter). Throws DocumentError.
  void save(const std::filesystem::path& path) const;

  // Published properties.
  const std::string& title() const { return title_; }
  void setTitle(std::string title);
  const std::vector<TranscriptLine>& lines() const { return lines_; }
  const std::vector<std::uint64_t>& playingLineIds() const { return playingLineIds_; }
  void setPlayingLineIds(std::vector<std::uint64_t> ids);
  std::optional<Timestamp> sessionStartTime() const { return sessionStartTime_; }
  std::optional<Timestamp> sessionEndTime() const { return sessionEndTime_; }
  // Set to now by the capture side when recording stops (followed by updateSnapshot).
  void setSessionEndTime(std::optional<Timestamp> time);
  const std::map<std::uint64_t, bool>& lineIdsNeedingRendering() const { return lineIdsNeedingRendering_; }
  void setLineNeedsRendering(std::uint64_t id, bool needed);

  // Plain properties.
  const AttributedText& attributedText() const { return attributedText_; }
  void setAttributedText(AttributedText text) { attributedText_ = std::move(text); }
  const std::vector<std::uint64_t>& selectedLineIds() const { return selectedLineIds_; }
  void setSelectedLineIds(std::vector<std::uint64_t> ids) { selectedLineIds_ = std::move(ids); }
  // Not owned; the window sets it while shown and clears it (nullptr) before it goes away.
  void setUndoRegistrar(UndoRegistrar* registrar) { undoRegistrar_ = registrar; }
  bool saveAudioToFile() const;
  bool echoCancellationEnabled() const;

  // Line operations (main thread).
  void addLine(TranscriptLine line);
  void updateLine(std::uint64_t id, std::string text, bool hasSpeakerId, std::uint32_t speakerIndex, double duration);
  void normalizeLines();
  void insertLeadingLine();
  void startSession();
  // Takes the editor's text back into the lines: each line gets the text of its runs, joined
  // in text order. The snapshot follows on the next turn of the main thread's event loop.
  void updateLinesFromText(const AttributedText& text);
  static std::vector<TranscriptLineRange> extractLineRanges(const AttributedText& text);
  static AttributedText applyLineRanges(const AttributedText& text, const std::vector<TranscriptLineRange>& ranges);
  TimeRange timeRange(const std::vector<std::uint64_t>& lineIds) const;

  // Snapshot.
  DocumentData makeDocumentData() const;
  void updateSnapshot();
  // A copy of the last snapshot; DocumentError (fileWriteUnknown) when there is none.
  DocumentData snapshot() const;

  // Recording blocks and playback (any thread).
  RecordingTimeline& recording() { return recording_; }
  const RecordingTimeline& recording() const { return recording_; }
  void appendRecordingBlock(Timestamp startTime) { recording_.appendRecordingBlock(startTime); }
  void appendMicAudio(std::span<const float> samples) { recording_.appendMicAudio(samples); }
  void appendSystemAudio(std::span<const float> samples) { recording_.appendSystemAudio(samples); }
  // Main thread: the selection's time range comes from the lines.
  void updatePlaybackRange(const std::vector<std::uint64_t>& lineIds);
  RecordingTimeline::PlaybackChunk readPlaybackSamples(std::uint32_t count) {
    return recording_.readPlaybackSamples(count);
  }

  // Captions of the lines, timed from the first block's start. Throws DocumentError
  // (fileWriteUnknown) when nothing was recorded or the file cannot be written.
  void exportCaptions(const std::filesystem::path& destination) const;
  // The Export Text and Export Audio commands (see DocumentExporter): false after printing
  // the failure.
  bool exportRichText(const std::filesystem::path& destination) const;
  bool exportMixedAudio(const std::filesystem::path& destination) const;

 signals:
  void titleChanged();
  void linesChanged();
  void playingLineIdsChanged(const std::vector<std::uint64_t>& oldIds, const std::vector<std::uint64_t>& newIds);
  void sessionTimesChanged();
  void lineIdsNeedingRenderingChanged();

 private:
  bool setting(const char* key, bool defaultValue) const;
  // Publishes a change of `lines_` to observers and to the playback copy of line times.
  void linesDidChange();

  std::shared_ptr<const SettingsReader> settings_;
  std::string title_ = "Untitled";
  std::vector<TranscriptLine> lines_;
  std::vector<std::uint64_t> playingLineIds_;
  std::optional<Timestamp> sessionStartTime_;
  std::optional<Timestamp> sessionEndTime_;
  std::map<std::uint64_t, bool> lineIdsNeedingRendering_;
  std::vector<std::uint64_t> selectedLineIds_;
  AttributedText attributedText_;
  UndoRegistrar* undoRegistrar_ = nullptr;
  bool snapshotQueued_ = false;  // an updateSnapshot from updateLinesFromText is pending
  RecordingTimeline recording_;

  mutable std::mutex snapshotLock_;
  std::optional<DocumentData> cachedSnapshot_;
};

}  // namespace quillvane::app
