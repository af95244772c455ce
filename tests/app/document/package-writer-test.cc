/*
 * Saves documents as packages, opens them again and compares the two. A package holds
 * transcript.json and, when audio is saved, a mic and a system WAV for each block. Several cases
 * share recordedDocument, which builds its state in order: blocks with audio, lines, edited text,
 * then snapshots. Other cases check that a save, whether it succeeds or fails, leaves one whole
 * package and nothing else in the parent directory.
 */
#include "app/document/package-writer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>

#include "app/document/document-error.h"
#include "app/document/in-memory-settings.h"
#include "app/document/provenance-tracking-text-storage.h"
#include "app/document/transcript-document.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

namespace fs = std::filesystem;
using test::lineText;

constexpr Timestamp kStart = 770000000.0;
// Too large for a signed 64-bit integer and not exact as a double: doubles near 2^63 are 2048
// apart, so this id would turn into 2^63 + 12288. A detour through either type therefore shows up.
constexpr std::uint64_t kBigId = (std::uint64_t{1} << 63) + 12345;

// The 0.8 amplitude keeps samples well inside -1 to 1, so nothing clips. Callers pass a different
// frequency for each channel, so swapped channels or blocks would not compare equal.
std::vector<float> tone(std::size_t count, double frequency) {
  std::vector<float> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<float>(0.8 * std::sin(frequency * i));
  return samples;
}

// Lists the names directly inside the directory, without descending. A set makes the result
// independent of the order in which the file system returns entries.
std::set<std::string> members(const fs::path& package) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(package)) names.insert(entry.path().filename().string());
  return names;
}

// The same listing, applied to the parent directory to catch temporary or backup entries left
// beside the package.
std::set<std::string> siblings(const fs::path& directory) { return members(directory); }

// A recorded document: lines with ids above 2^63, two blocks whose channels differ in
// length, and edited text with a user-edited run, bold and a colour.
std::unique_ptr<TranscriptDocument> recordedDocument(std::shared_ptr<const SettingsReader> settings = nullptr) {
  auto document = std::make_unique<TranscriptDocument>(std::move(settings));
  document->startSession();
  document->appendRecordingBlock(kStart);
  // Audio goes to the block appended last, so each append of a block must come before its samples.
  // Here mic lasts 48000 samples and system 24000.
  document->appendMicAudio(tone(48000, 0.01));
  document->appendSystemAudio(tone(24000, 0.02));
  document->appendRecordingBlock(kStart + 60.0);
  document->appendMicAudio(tone(100, 0.03));
  document->appendSystemAudio(tone(300, 0.04));
  TranscriptLine first{kBigId, "Good morning.\n", kStart + 0.5, 1.25, true, 1, Source::systemAudio};
  TranscriptLine second{kBigId + 1, "Hello there.\n", kStart + 61.0, 0.75, false, 0, Source::microphone};
  document->addLine(first);
  document->addLine(second);

  // A leading newline with id 0 shifts the rest by one: "Good morning." starts at 1 and "Hello
  // there." at 15.
  AttributedText rendered = lineText(u"\n", 0);
  rendered.append(lineText(u"Good morning.\n", kBigId));
  rendered.append(lineText(u"Hello there.\n", kBigId + 1));
  ProvenanceTrackingTextStorage storage(rendered);
  // Inserts 12 characters after "Good", so the edited run is 5 to 17 and the second line moves
  // from 15 to 27. The ranges below count on this shift.
  storage.replaceCharacters(TextRange{5, 0}, u" and welcome");  // user-edited run of line 1
  TextAttributes bold;
  bold.bold = true;
  // Covers "Good". These attributes have no line metadata, so the storage keeps the metadata found
  // at the start of the range.
  storage.setAttributes(bold, TextRange{1, 4});
  TextAttributes red;
  red.foregroundColor = RgbaColor{200, 10, 10, 255};
  // Offset 28 is the second character of "Hello there.", so the colour covers "ello " and stays
  // within that line.
  storage.setAttributes(red, TextRange{28, 5});
  document->updateLinesFromText(storage.attributedText());
  document->updateSnapshot();
  document->setSessionEndTime(kStart + 70.0);
  // Taken again because the end time was set after the first snapshot, and the round trip expects
  // that time to be read back.
  document->updateSnapshot();
  return document;
}

// Samples are written as x * 32768 rounded and read back divided by 32768.
void expectSameAudio(const AudioChannel& saved, const AudioChannel& read) {
  const auto expected = saved.toVector();
  const auto actual = read.toVector();
  // ASSERT_EQ leaves only this helper, which is enough to keep the loop from reading past the end
  // of the shorter vector.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    ASSERT_NEAR(actual[i], expected[i], 0.5 / 32768.0) << i;
  }
}

TEST(PackageWriter, RoundTripKeepsLinesBlocksAndAttributedText) {
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "Meeting.quillvane";
  const auto document = recordedDocument();
  testing::internal::CaptureStdout();
  document->save(package);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fileWrapper started\nfileWrapper finished\n");

  EXPECT_EQ(members(package), (std::set<std::string>{"transcript.json", "block_0_mic.wav", "block_0_system.wav",
                                                     "block_1_mic.wav", "block_1_system.wav"}));
  const auto json = nlohmann::json::parse(test::readFile(package / "transcript.json"));
  EXPECT_EQ(json["version"], 2);
  // The end comes from the longer channel: 48000 samples at 48 kHz last one second, although the
  // system channel is half as long.
  EXPECT_EQ(json["recordingBlocks"][0]["endTime"].get<double>(), kStart + 1.0);
  EXPECT_EQ(json["recordingBlocks"][1]["micAudioFile"], "block_1_mic.wav");
  // Index 1, because the document already holds a line before the two that were added. Reading it
  // as unsigned matters, since the id does not fit a signed integer.
  EXPECT_EQ(json["lines"][1]["id"].get<std::uint64_t>(), kBigId);

  const auto reopened = TranscriptDocument::open(package);
  EXPECT_EQ(reopened->title(), "Meeting.quillvane");
  EXPECT_EQ(reopened->lines(), document->lines());
  EXPECT_EQ(reopened->sessionStartTime(), document->sessionStartTime());
  EXPECT_EQ(reopened->sessionEndTime(), kStart + 70.0);
  EXPECT_EQ(reopened->attributedText(), document->attributedText());
  const auto saved = document->recording().copyBlocks();
  const auto read = reopened->recording().copyBlocks();
  ASSERT_EQ(read.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(read[i].startTime, saved[i].startTime);
    expectSameAudio(saved[i].micAudio, read[i].micAudio);
    expectSameAudio(saved[i].systemAudio, read[i].systemAudio);
  }
  // The provenance of the edit survived.
  const auto edited = reopened->attributedText().attributesAt(8).lineMetadata;
  ASSERT_TRUE(edited);
  EXPECT_EQ(*edited, (TranscriptLineMetadata{kBigId, true}));
}

TEST(PackageWriter, WithoutSavedAudioWritesOnlyTheData) {
  test::TemporaryDirectory dir;
  auto settings = std::make_shared<InMemorySettings>();
  // Without audio the data must list no blocks either; otherwise it would name WAV members that
  // were never written.
  settings->setBool(TranscriptDocument::kSaveAudioToFileKey, false);
  const auto package = dir.path() / "NoAudio.quillvane";
  recordedDocument(settings)->save(package);
  EXPECT_EQ(members(package), std::set<std::string>{"transcript.json"});
  EXPECT_EQ(nlohmann::json::parse(test::readFile(package / "transcript.json"))["recordingBlocks"],
            nlohmann::json::array());
  EXPECT_EQ(TranscriptDocument::open(package)->recording().blockCount(), 0u);
}

TEST(PackageWriter, ANewDocumentCanBeSaved) {
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "New.quillvane";
  // Neither a session nor an explicit snapshot is needed before a first save.
  TranscriptDocument().save(package);
  const auto reopened = TranscriptDocument::open(package);
  EXPECT_TRUE(reopened->lines().empty());
  EXPECT_EQ(reopened->recording().blockCount(), 0u);
}

TEST(PackageWriter, SnapshotWithoutBlocksIsRefused) {
  test::TemporaryDirectory dir;
  DocumentData snapshot;
  testing::internal::CaptureStdout();
  try {
    // Asking for audio while the snapshot carries no block list is an error, and it is raised
    // before anything is left in the directory.
    PackageWriter::write(snapshot, dir.path() / "x.quillvane", true);
    ADD_FAILURE() << "written";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileWriteUnknown);
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "fileWrapper started\nNo audio blocks found\n");
  EXPECT_TRUE(siblings(dir.path()).empty());
}

TEST(PackageWriter, SavingOverAPackageReplacesItWhole) {
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "Meeting.quillvane";
  recordedDocument()->save(package);
  TranscriptDocument smaller;
  // A block without samples still gets both WAV members. The block_1 files of the first save must
  // be gone, which shows that the new package replaces the old one and is not merged into it.
  smaller.appendRecordingBlock(kStart);
  smaller.updateSnapshot();
  smaller.save(package);
  EXPECT_EQ(members(package), (std::set<std::string>{"transcript.json", "block_0_mic.wav", "block_0_system.wav"}));
  EXPECT_EQ(siblings(dir.path()), std::set<std::string>{"Meeting.quillvane"});
}

TEST(PackageWriter, APathWithATrailingSlashNamesThePackage) {
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "Slash.quillvane";
  testing::internal::CaptureStdout();
  // The file name of a path that ends in a slash is empty, so the writer has to look past the
  // slash to name the package. The first save creates it and the second takes the path that
  // replaces an existing one.
  recordedDocument()->save(package.string() + "/");
  recordedDocument()->save(package.string() + "/");
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(siblings(dir.path()), std::set<std::string>{"Slash.quillvane"});
  // Five members: the data and two WAVs for each of the two blocks.
  EXPECT_EQ(members(package).size(), 5u);
  EXPECT_EQ(TranscriptDocument::open(package.string() + "/")->title(), "Slash.quillvane");
}

TEST(PackageWriter, AFailedSaveLeavesThePreviousPackage) {
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "Meeting.quillvane";
  const auto document = recordedDocument();
  document->save(package);
  const std::string before = test::readFile(package / "transcript.json");

  // Works on a copy, so the document keeps its valid snapshot.
  DocumentData broken = document->snapshot();
  broken.lines[1].duration = NAN;  // fails after the audio has been written
  EXPECT_THROW(PackageWriter::write(broken, package, true), DocumentError);
  EXPECT_EQ(test::readFile(package / "transcript.json"), before);
  // The old package is still complete, and the parent directory shows no trace of the half-written
  // one.
  EXPECT_EQ(members(package).size(), 5u);
  EXPECT_EQ(siblings(dir.path()), std::set<std::string>{"Meeting.quillvane"});
}

}  // namespace
}  // namespace quillvane::app
