/*
 * Drives TranscriptDocument through its public methods and checks that its lines, snapshot,
 * rendering marks and Qt signals stay in step. A new document already holds the leading line with
 * id 0, so the first line added later is at index 1. Added and updated lines show in the snapshot
 * at once, but text taken over from the editor shows there only after queued calls have run. Tests
 * that depend on this process the queue before they look.
 */
#include "app/document/transcript-document.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/document/document-error.h"
#include "app/document/in-memory-settings.h"
#include "app/document/provenance-tracking-text-storage.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

using test::lineText;

// The offsets added to this are whole or quarter seconds, which a double holds exactly at this
// size, so times can be compared with EXPECT_EQ.
constexpr Timestamp kStart = 760000000.0;

// The start is an offset in seconds from kStart, not a full timestamp, and the line has no
// speaker.
TranscriptLine makeLine(std::uint64_t id, double start, std::string text = "text", Source source = Source::systemAudio,
                        double duration = 1.0) {
  return TranscriptLine{id, std::move(text), kStart + start, duration, false, 0, source};
}

std::vector<std::uint64_t> lineIds(const TranscriptDocument& document) {
  std::vector<std::uint64_t> ids;
  for (const auto& line : document.lines()) ids.push_back(line.id);
  return ids;
}

// Keeps the undo names in the order they arrive, so a test sees both which steps were registered
// and how many.
class RecordingUndo : public UndoRegistrar {
 public:
  void registerNoOpUndo(std::string_view name) override { names.emplace_back(name); }
  std::vector<std::string> names;
};

TEST(TranscriptDocument, NewDocumentStartsWithTheLeadingLine) {
  TranscriptDocument document;
  EXPECT_EQ(document.title(), "Untitled");
  ASSERT_EQ(document.lines().size(), 1u);
  EXPECT_EQ(document.lines()[0], TranscriptLine::leadingLine());
  // Unix time zero lies before the start of the lines added in these tests, which keeps the
  // leading line first when lines are ordered by start.
  EXPECT_EQ(toUnixSeconds(document.lines()[0].startTime), 0.0);
  EXPECT_EQ(document.lineIdsNeedingRendering(), (std::map<std::uint64_t, bool>{{0, true}}));

  const DocumentData snapshot = document.snapshot();
  // The snapshot starts without lines although the document already has its leading one; the two
  // agree once a line has been added.
  EXPECT_TRUE(snapshot.lines.empty());
  ASSERT_TRUE(snapshot.recordingBlocksWithAudio);
  EXPECT_TRUE(snapshot.recordingBlocksWithAudio->empty());
  EXPECT_EQ(snapshot.version, 2);
}

TEST(TranscriptDocument, AddLineKeepsOrderMarksRenderingAndNotifies) {
  TranscriptDocument document;
  int linesChanged = 0;
  int renderingChanged = 0;
  QObject::connect(&document, &TranscriptDocument::linesChanged, [&] { ++linesChanged; });
  QObject::connect(&document, &TranscriptDocument::lineIdsNeedingRenderingChanged, [&] { ++renderingChanged; });
  document.addLine(makeLine(10, 5));
  document.addLine(makeLine(11, 1));
  document.addLine(makeLine(12, 5));  // equal start: after the existing one
  EXPECT_EQ(lineIds(document), (std::vector<std::uint64_t>{0, 11, 10, 12}));
  EXPECT_TRUE(document.lineIdsNeedingRendering().at(12));
  // How many linesChanged signals one added line sends is left open, but the rendering marks must
  // be announced exactly once per line.
  EXPECT_GE(linesChanged, 3);
  EXPECT_EQ(renderingChanged, 3);
  EXPECT_EQ(document.snapshot().lines, document.lines());
}

TEST(TranscriptDocument, UpdateLineChangesOnlyItsMutableFields) {
  TranscriptDocument document;
  document.addLine(makeLine(7, 2, "old", Source::microphone));
  // Clears the mark set by addLine, so the mark found at the end can only come from updateLine.
  document.setLineNeedsRendering(7, false);
  document.updateLine(7, "new text", true, 2, 3.5);
  const TranscriptLine& line = document.lines()[1];
  EXPECT_EQ(line.text, "new text");
  EXPECT_EQ(line.duration, 3.5);
  EXPECT_TRUE(line.hasSpeakerId);
  EXPECT_EQ(line.speakerIndex, 2u);
  EXPECT_EQ(line.startTime, kStart + 2);
  EXPECT_EQ(line.source, Source::microphone);
  EXPECT_TRUE(document.lineIdsNeedingRendering().at(7));
  EXPECT_EQ(document.snapshot().lines[1].text, "new text");
}

// An update with an unknown id is dropped whole: it may add no line, leave no rendering mark and
// send no signal.
TEST(TranscriptDocument, UpdateOfAnUnknownLineChangesNothing) {
  TranscriptDocument document;
  document.addLine(makeLine(7, 2));
  document.setLineNeedsRendering(7, false);
  int notifications = 0;
  QObject::connect(&document, &TranscriptDocument::linesChanged, [&] { ++notifications; });
  document.updateLine(99, "x", false, 0, 1.0);
  EXPECT_EQ(document.lines()[1].text, "text");
  EXPECT_EQ(document.lineIdsNeedingRendering().count(99), 0u);
  EXPECT_EQ(notifications, 0);
}

TEST(TranscriptDocument, EchoSuppressionFollowsTheSetting) {
  auto settings = std::make_shared<InMemorySettings>();
  TranscriptDocument document(settings);
  document.addLine(makeLine(1, 10, "system", Source::systemAudio, 2));
  // The system line covers seconds 10 to 12 and this one 11 to 13. They overlap, so the microphone
  // line is taken for an echo and not added.
  document.addLine(makeLine(2, 11, "echo", Source::microphone, 2));
  EXPECT_EQ(lineIds(document), (std::vector<std::uint64_t>{0, 1}));  // default: on

  settings->setBool(TranscriptDocument::kEchoCancellationKey, false);
  document.addLine(makeLine(3, 11, "kept", Source::microphone, 2));
  document.addLine(makeLine(1, 12, " more", Source::systemAudio, 2));  // merged into line 1
  EXPECT_EQ(lineIds(document), (std::vector<std::uint64_t>{0, 1, 3}));
  EXPECT_EQ(document.lines()[1].text, "system more");
}

TEST(TranscriptDocument, EditedTextGoesBackIntoTheLines) {
  test::ensureApplication();
  TranscriptDocument document;
  document.addLine(makeLine(1, 1, "one\n"));
  document.addLine(makeLine(2, 2, "two\n"));
  document.addLine(makeLine(3, 3, "three\n"));

  AttributedText edited = lineText(u"\n", 0);
  edited.append(lineText(u"\nSpeaker 1:\nONE\n", 1));
  edited.append(lineText(u"th", 3));
  edited.append(lineText(u"ree!", 3, /*userEdited=*/true));  // a second run of line 3
  edited.append(lineText(u"?\n", 99));                       // no such line
  document.updateLinesFromText(edited);

  EXPECT_EQ(document.lines()[0].text, "\n");
  EXPECT_EQ(document.lines()[1].text, "\nSpeaker 1:\nONE\n");
  EXPECT_EQ(document.lines()[2].text, "");        // deleted in the editor, but kept
  EXPECT_EQ(document.lines()[3].text, "three!");  // its runs joined in text order
  EXPECT_EQ(document.attributedText(), edited);

  EXPECT_EQ(document.snapshot().lines[1].text, "one\n");  // the snapshot follows later
  test::processQueuedCalls();
  const DocumentData snapshot = document.snapshot();
  EXPECT_EQ(snapshot.lines[1].text, "\nSpeaker 1:\nONE\n");
  EXPECT_EQ(snapshot.attributedText, edited);
  EXPECT_EQ(snapshot.lineRanges.size(), 5u);
}

// Typing inside a line splits it into unedited, edited and unedited runs; the line, its
// caption and the saved document keep all of it.
TEST(TranscriptDocument, TypingInsideALineKeepsTheWholeLine) {
  test::ensureApplication();
  test::TemporaryDirectory dir;
  TranscriptDocument document;
  document.appendRecordingBlock(kStart);
  document.addLine(makeLine(7, 1.0, "we ship on friday\n", Source::microphone, 2.0));
  AttributedText rendered = lineText(u"\n", 0);
  rendered.append(lineText(u"we ship on friday\n", 7));
  ProvenanceTrackingTextStorage storage(rendered);

  // Offset 0 is the leading line's newline and "we " takes 1 to 3, so 4 is just before "ship".
  storage.replaceCharacters(TextRange{4, 0}, u"do not ");  // after "we "
  ASSERT_EQ(storage.attributedText().lineMetadataRuns().size(), 4u);
  document.updateLinesFromText(storage.attributedText());
  test::processQueuedCalls();

  EXPECT_EQ(document.lines()[1].text, "we do not ship on friday\n");
  document.exportCaptions(dir.path() / "captions.srt");
  EXPECT_EQ(test::readFile(dir.path() / "captions.srt"),
            "1\n00:00:01,000 --> 00:00:03,000\nwe do not ship on friday\n\n");
  document.save(dir.path() / "typed.quillvane");
  const auto json = nlohmann::json::parse(test::readFile(dir.path() / "typed.quillvane" / "transcript.json"));
  EXPECT_EQ(json.at("lines").at(1).at("text"), "we do not ship on friday\n");
}

TEST(TranscriptDocument, StartSessionMarksTheDocumentChanged) {
  TranscriptDocument document;
  RecordingUndo undo;
  document.setUndoRegistrar(&undo);
  // Set beforehand so that the empty end time below shows that starting a session clears the old
  // one.
  document.setSessionEndTime(kStart);
  const Timestamp before = currentTimestamp();
  document.startSession();
  ASSERT_TRUE(document.sessionStartTime());
  EXPECT_GE(*document.sessionStartTime(), before);
  EXPECT_FALSE(document.sessionEndTime());
  EXPECT_EQ(undo.names, std::vector<std::string>{"Start Session"});
  EXPECT_EQ(document.snapshot().sessionStartTime, document.sessionStartTime());
  // The registrar is declared after the document and so destroyed before it. Detaching it leaves
  // the document no pointer to a dead object.
  document.setUndoRegistrar(nullptr);
}

TEST(TranscriptDocument, TimeRangeSpansTheNamedLines) {
  TranscriptDocument document;
  document.addLine(makeLine(1, 10, "a", Source::systemAudio, 5));
  document.addLine(makeLine(2, 12, "b", Source::systemAudio, 1));
  document.addLine(makeLine(3, 20, "c", Source::systemAudio, 2));
  const auto range = document.timeRange({2, 42, 1});
  EXPECT_EQ(range.start, kStart + 10);
  EXPECT_EQ(range.end, kStart + 15);
  const auto none = document.timeRange({42});
  EXPECT_FALSE(none.start || none.end);
  // An empty list is not treated like a list of unknown ids: here both ends are set.
  const auto empty = document.timeRange({});
  EXPECT_TRUE(empty.start && empty.end);
}

TEST(TranscriptDocument, PlaybackFollowsTheSelectedLines) {
  TranscriptDocument document;
  document.appendRecordingBlock(kStart);
  document.appendSystemAudio(std::vector<float>(48000 * 4, 0.5f));
  document.addLine(makeLine(1, 1.25, "a", Source::systemAudio, 1.0));
  document.updatePlaybackRange({1});
  const auto range = document.recording().playbackRange();
  // At 48000 samples per second the line's start of 1.25 s is sample 60000, and its end at 2.25 s
  // is sample 108000.
  EXPECT_EQ(range.startOffset, 60000);
  EXPECT_EQ(range.endOffset, 108000);
  const auto chunk = document.readPlaybackSamples(480);
  EXPECT_EQ(chunk.lineIds, std::vector<std::uint64_t>{1});
  EXPECT_EQ(chunk.samples[0], 0.5f);
}

TEST(TranscriptDocument, PublishesPlayingLineChangesWithOldAndNewIds) {
  TranscriptDocument document;
  std::vector<std::pair<std::vector<std::uint64_t>, std::vector<std::uint64_t>>> changes;
  QObject::connect(&document, &TranscriptDocument::playingLineIdsChanged,
                   [&](const auto& oldIds, const auto& newIds) { changes.emplace_back(oldIds, newIds); });
  document.setPlayingLineIds({1, 2});
  // Setting the same ids again is no change and sends no signal, so three calls give two signals.
  document.setPlayingLineIds({1, 2});
  document.setPlayingLineIds({});
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_EQ(changes[1].first, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_TRUE(changes[1].second.empty());
}

TEST(TranscriptDocument, LoadedDocumentKeepsItsLinesAsStored) {
  DocumentData data;
  // Out of time order and with id 5 twice: loading neither sorts nor merges lines the way addLine
  // does.
  data.lines = {makeLine(5, 9), makeLine(4, 1), makeLine(5, 10)};
  data.recordingBlocksWithAudio = std::vector<RecordingBlock>(1);
  TranscriptDocument document(data, "Meeting.quillvane");
  EXPECT_EQ(document.title(), "Meeting.quillvane");
  EXPECT_EQ(lineIds(document), (std::vector<std::uint64_t>{5, 4, 5}));
  EXPECT_EQ(document.recording().blockCount(), 1u);
  EXPECT_EQ(document.snapshot().lines.size(), 3u);

  // Document data without blocks (an empty package) cannot be saved as it is.
  TranscriptDocument empty(DocumentData{}, "");
  EXPECT_EQ(empty.title(), "Untitled");
  EXPECT_FALSE(empty.snapshot().recordingBlocksWithAudio);
}

}  // namespace
}  // namespace quillvane::app
