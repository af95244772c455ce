/*
 * Keeps the lines, the edited text and the recording timeline in step, and hands saving a finished
 * copy of them. Changes to the set, order or times of lines go through linesDidChange, which
 * brings the timeline up to date before observers hear of them; text edits skip that step. Saving
 * writes the cached snapshot rather than the live members, so a change is saved only once
 * updateSnapshot has run after it. The operations that change lines or session times therefore
 * either refresh the snapshot, queue a refresh, or leave it to their caller.
 */
#include "app/document/transcript-document.h"

#include <QMetaObject>
#include <algorithm>
#include <utility>

#include "app/document/caption-exporter.h"
#include "app/document/document-error.h"
#include "app/document/document-exporter.h"
#include "app/document/line-normalizer.h"
#include "app/document/line-ranges.h"
#include "app/document/package-reader.h"
#include "app/document/package-writer.h"
#include "app/document/unicode-text.h"

namespace quillvane::app {

TranscriptDocument::TranscriptDocument(std::shared_ptr<const SettingsReader> settings)
    : settings_(std::move(settings)) {
  // The first snapshot is taken before the leading line exists.
  updateSnapshot();
  insertLeadingLine();
}

TranscriptDocument::TranscriptDocument(DocumentData loaded, std::string title,
                                       std::shared_ptr<const SettingsReader> settings)
    : settings_(std::move(settings)),
      title_(title.empty() ? "Untitled" : std::move(title)),
      lines_(std::move(loaded.lines)),
      sessionStartTime_(loaded.sessionStartTime),
      sessionEndTime_(loaded.sessionEndTime),
      attributedText_(std::move(loaded.attributedText)) {
  // An absent block list differs from an empty one. This flag carries the absence past
  // makeDocumentData, which fills the field from the timeline.
  const bool hasBlocks = loaded.recordingBlocksWithAudio.has_value();
  if (hasBlocks) recording_.setBlocks(std::move(*loaded.recordingBlocksWithAudio));
  // Gives the timeline the loaded line times; no observer can be connected yet. Loaded lines are
  // not flagged for rendering, as their text arrives with them.
  linesDidChange();
  DocumentData data = makeDocumentData();
  // A package without document data cannot be saved until something changes.
  if (!hasBlocks) data.recordingBlocksWithAudio.reset();
  std::lock_guard lock(snapshotLock_);
  cachedSnapshot_ = std::move(data);
}

TranscriptDocument::~TranscriptDocument() = default;

std::unique_ptr<TranscriptDocument> TranscriptDocument::open(const std::filesystem::path& path,
                                                             std::shared_ptr<const SettingsReader> settings) {
  DocumentData data = PackageReader::read(path);
  // A path that ends in a separator has an empty file name, so the parent supplies it: "a/b/"
  // gives "b".
  const auto name = path.has_filename() ? path.filename() : path.parent_path().filename();
  return std::make_unique<TranscriptDocument>(std::move(data), name.string(), std::move(settings));
}

void TranscriptDocument::save(const std::filesystem::path& path) const {
  // snapshot() returns a copy, so its lock is free again before the file is written. The audio
  // setting is read now, not when the snapshot was made.
  PackageWriter::write(snapshot(), path, saveAudioToFile());
}

void TranscriptDocument::setTitle(std::string title) {
  // An equal title emits nothing, so a slot that writes the title back cannot loop through
  // titleChanged.
  if (title == title_) return;
  title_ = std::move(title);
  emit titleChanged();
}

void TranscriptDocument::setPlayingLineIds(std::vector<std::uint64_t> ids) {
  if (ids == playingLineIds_) return;
  std::vector<std::uint64_t> old = std::exchange(playingLineIds_, std::move(ids));
  emit playingLineIdsChanged(old, playingLineIds_);
}

void TranscriptDocument::setSessionEndTime(std::optional<Timestamp> time) {
  sessionEndTime_ = time;
  emit sessionTimesChanged();
}

void TranscriptDocument::setLineNeedsRendering(std::uint64_t id, bool needed) {
  // Clearing stores false and keeps the entry, so readers must test the value and not just whether
  // the id is present.
  lineIdsNeedingRendering_[id] = needed;
  emit lineIdsNeedingRenderingChanged();
}

bool TranscriptDocument::setting(const char* key, bool defaultValue) const {
  if (!settings_) return defaultValue;
  return settings_->boolValue(key).value_or(defaultValue);
}

bool TranscriptDocument::saveAudioToFile() const { return setting(kSaveAudioToFileKey, true); }

bool TranscriptDocument::echoCancellationEnabled() const { return setting(kEchoCancellationKey, true); }

// The spans are a copy, so playback on other threads can use line times without touching lines_.
// They are replaced before the signal, or a slot that asks the timeline would still meet the old
// times.
void TranscriptDocument::linesDidChange() {
  std::vector<RecordingTimeline::LineSpan> spans;
  spans.reserve(lines_.size());
  for (const TranscriptLine& line : lines_) spans.push_back({line.id, line.startTime, line.duration});
  recording_.setLineSpans(std::move(spans));
  emit linesChanged();
}

void TranscriptDocument::addLine(TranscriptLine line) {
  // Finds the first line that starts later, so a line goes after those with an equal start: 5.0
  // added to 3.0, 5.0, 7.0 lands at index 2. The stable sort in normalizeLines keeps that order
  // among equals.
  const auto later = std::find_if(lines_.begin(), lines_.end(), [&line](const TranscriptLine& existing) {
    return existing.startTime > line.startTime;
  });
  const std::uint64_t id = line.id;
  lines_.insert(later, std::move(line));
  // Flagged before normalizeLines, which emits linesChanged, so that a slot on that signal already
  // finds the line pending.
  lineIdsNeedingRendering_[id] = true;
  normalizeLines();
  updateSnapshot();
  emit lineIdsNeedingRenderingChanged();
}

void TranscriptDocument::updateLine(std::uint64_t id, std::string text, bool hasSpeakerId, std::uint32_t speakerIndex,
                                    double duration) {
  const auto line =
      std::find_if(lines_.begin(), lines_.end(), [id](const TranscriptLine& existing) { return existing.id == id; });
  // An unknown id changes nothing: no flag, no snapshot and no signal.
  if (line == lines_.end()) return;
  line->text = std::move(text);
  line->duration = duration;
  line->hasSpeakerId = hasSpeakerId;
  line->speakerIndex = speakerIndex;
  // normalizeLines sorts (stably) as its first step.
  lineIdsNeedingRendering_[id] = true;
  // This moves lines_ out and assigns a new vector, so `line` must not be used after it.
  normalizeLines();
  updateSnapshot();
  emit lineIdsNeedingRenderingChanged();
}

void TranscriptDocument::normalizeLines() {
  // The setting is read on each call, so a change to it takes effect at the next normalizing. The
  // snapshot is left to the caller.
  lines_ = LineNormalizer::normalize(std::move(lines_), echoCancellationEnabled());
  linesDidChange();
}

void TranscriptDocument::insertLeadingLine() {
  // Put in at the front without a sort or a check for an existing one, so call this once per
  // document. The snapshot is not refreshed here.
  lines_.insert(lines_.begin(), TranscriptLine::leadingLine());
  lineIdsNeedingRendering_[0] = true;
  linesDidChange();
  emit lineIdsNeedingRenderingChanged();
}

void TranscriptDocument::startSession() {
  sessionStartTime_ = currentTimestamp();
  // A session started again would otherwise keep the previous end, which lies before its new
  // start.
  sessionEndTime_.reset();
  if (undoRegistrar_) undoRegistrar_->registerNoOpUndo("Start Session");
  updateSnapshot();
  emit sessionTimesChanged();
}

void TranscriptDocument::updateLinesFromText(const AttributedText& text) {
  std::map<std::uint64_t, std::size_t> indexById;
  // emplace keeps the first index when an id occurs twice, which matches the find_if searches in
  // the other methods.
  for (std::size_t i = 0; i < lines_.size(); ++i) indexById.emplace(lines_[i].id, i);
  std::vector<bool> seen(lines_.size(), false);
  for (const AttributedText::MetadataRun& run : text.lineMetadataRuns()) {
    // Text without metadata, or with an id that no line has, reaches no line and stays only in the
    // attributed text.
    if (!run.metadata) continue;
    const auto index = indexById.find(run.metadata->lineId);
    if (index == indexById.end()) continue;
    // A line whose text spans several runs (typing inside it makes an edited run between
    // unedited ones) gets the runs' texts joined in text order.
    const std::string runText = utf16ToUtf8(
        std::u16string_view(text.string())
            .substr(static_cast<std::size_t>(run.range.location), static_cast<std::size_t>(run.range.length)));
    // The first run replaces the old text and later ones extend it: runs "Hel" and "lo" leave
    // "Hel", then "Hello".
    std::string& lineText = lines_[index->second].text;
    if (seen[index->second]) {
      lineText += runText;
    } else {
      lineText = runText;
    }
    seen[index->second] = true;
  }
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    // A line that no run names keeps its id and times but loses its text; without this it would
    // keep the words from before the edit.
    if (!seen[i]) lines_[i].text.clear();
  }
  attributedText_ = text;
  // Only texts changed, so the line times that playback uses stay as they are.
  emit linesChanged();
  // Edits in a row before the event loop turns share one snapshot of their end state.
  if (snapshotQueued_) return;
  snapshotQueued_ = true;
  // With the document as context object, Qt drops the queued call if the document is destroyed
  // first. Until the call runs, snapshot() still gives the state before these edits.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared here so that the next edit queues a new snapshot.
        snapshotQueued_ = false;
        updateSnapshot();
      },
      Qt::QueuedConnection);
}

std::vector<TranscriptLineRange> TranscriptDocument::extractLineRanges(const AttributedText& text) {
  return LineRanges::extract(text);
}

AttributedText TranscriptDocument::applyLineRanges(const AttributedText& text,
                                                   const std::vector<TranscriptLineRange>& ranges) {
  return LineRanges::apply(text, ranges);
}

// Spans the earliest start to the latest end, which may come from different lines: 10 to 18 and 12
// to 13 give 10 to 18. No ids give an empty range at the present time. Unknown ids are skipped,
// and if none matches, both ends stay unset.
TranscriptDocument::TimeRange TranscriptDocument::timeRange(const std::vector<std::uint64_t>& lineIds) const {
  if (lineIds.empty()) {
    const Timestamp now = currentTimestamp();
    return TimeRange{now, now};
  }
  TimeRange range;
  for (std::uint64_t id : lineIds) {
    const auto line =
        std::find_if(lines_.begin(), lines_.end(), [id](const TranscriptLine& existing) { return existing.id == id; });
    if (line == lines_.end()) continue;
    if (!range.start || line->startTime < *range.start) range.start = line->startTime;
    if (!range.end || line->endTime() > *range.end) range.end = line->endTime();
  }
  return range;
}

DocumentData TranscriptDocument::makeDocumentData() const {
  DocumentData data;
  data.lines = lines_;
  data.sessionStartTime = sessionStartTime_;
  data.sessionEndTime = sessionEndTime_;
  data.version = DocumentData::kCurrentVersion;
  data.recordingBlocksWithAudio = recording_.copyBlocks();
  data.attributedText = attributedText_;
  // Derived from the same text that is stored above, so the ranges and the text in one snapshot
  // agree.
  data.lineRanges = LineRanges::extract(attributedText_);
  return data;
}

void TranscriptDocument::updateSnapshot() {
  // Built before snapshotLock_ is taken, because copying the blocks takes the timeline's lock and
  // the two must not be held together.
  DocumentData data = makeDocumentData();
  std::lock_guard lock(snapshotLock_);
  cachedSnapshot_ = std::move(data);
}

DocumentData TranscriptDocument::snapshot() const {
  std::lock_guard lock(snapshotLock_);
  if (!cachedSnapshot_) {
    throw DocumentError(DocumentError::Code::fileWriteUnknown, "The document has no snapshot to save");
  }
  return *cachedSnapshot_;
}

void TranscriptDocument::updatePlaybackRange(const std::vector<std::uint64_t>& lineIds) {
  const TimeRange range = timeRange(lineIds);
  recording_.updatePlaybackRange(lineIds, range.start, range.end);
}

void TranscriptDocument::exportCaptions(const std::filesystem::path& destination) const {
  // Uses the live lines, not the snapshot, so edits whose snapshot is still queued are included.
  CaptionExporter::exportCaptions(lines_, recording_.firstBlockStartTime(), destination);
}

bool TranscriptDocument::exportRichText(const std::filesystem::path& destination) const {
  return DocumentExporter::exportRichText(attributedText_, destination);
}

bool TranscriptDocument::exportMixedAudio(const std::filesystem::path& destination) const {
  return DocumentExporter::exportMixedAudio(recording_.copyBlocks(), destination);
}

}  // namespace quillvane::app
