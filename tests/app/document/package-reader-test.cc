/*
 * Checks how a package, either a directory or a map of members in memory, is read into document
 * data. Its transcript.json supplies the lines, the text and the ranges that put line metadata
 * back on that text, and it names the WAV members of the recording blocks. A member that is absent
 * or lies outside the package leaves its channel empty, while unusable data or a damaged WAV fails
 * the whole read with a DocumentError code.
 */
#include "app/document/package-reader.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <nlohmann/json.hpp>

#include "app/document/document-error.h"
#include "app/document/document-json.h"
#include "app/document/memory-package-source.h"
#include "app/document/rtf-writer.h"
#include "app/document/wav-codec.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

using Members = std::map<std::string, std::string, std::less<>>;

// Builds the data member with one line, id 3, whose range covers all five characters of the text.
// The text itself is given no metadata, so any that appears after a read must come from the range.
// The file names go in unchecked, which lets a test point them anywhere.
std::string documentJson(const std::string& micFile = "m.wav", const std::string& systemFile = "s.wav") {
  DocumentData data;
  TranscriptLine line;
  line.id = 3;
  line.text = "hello";
  data.lines = {line};
  data.recordingBlocks = {{100.0, 101.0, micFile, systemFile}};
  data.attributedText = AttributedText(u"hello");
  data.lineRanges = {{{0, 5}, 3}};
  return DocumentJson::encode(data);
}

DocumentError::Code readError(const Members& members) {
  try {
    PackageReader::read(MemoryPackageSource(members));
  } catch (const DocumentError& error) {
    return error.code();
  }
  ADD_FAILURE() << "the package was read";
  // Differs from the code the callers expect, so a read that wrongly succeeds also fails their
  // comparison.
  return DocumentError::Code::fileReadUnknown;
}

// Opened as an empty document, such a package would lose its audio at the next save.
TEST(PackageReader, MissingOrEmptyDataFailsNamingThePackage) {
  for (const Members& members : {Members{}, Members{{"notes.txt", "x"}}, Members{{"transcript.json", ""}}}) {
    EXPECT_EQ(readError(members), DocumentError::Code::fileReadCorruptFile);
  }
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "Meeting.quillvane";
  std::filesystem::create_directory(package);
  test::writeFile(package / "block_0_mic.wav", "RIFF");
  for (const char* json : {"", "{\"lines\": ["}) {
    // The first pass writes nothing, so it covers a directory without the data member; the second
    // covers JSON that breaks off in the middle.
    if (*json != '\0') test::writeFile(package / "transcript.json", json);
    try {
      PackageReader::read(package);
      ADD_FAILURE() << "the package was read";
    } catch (const DocumentError& error) {
      EXPECT_EQ(error.code(), DocumentError::Code::fileReadCorruptFile);
      EXPECT_NE(std::string(error.what()).find(package.string()), std::string::npos) << error.what();
    }
  }
  // A failed read must leave the audio on disk as it was.
  EXPECT_EQ(test::readFile(package / "block_0_mic.wav"), "RIFF");
}

TEST(PackageReader, CorruptDataFailsAsACorruptFile) {
  EXPECT_EQ(readError({{"transcript.json", "{\"lines\": [ }"}}), DocumentError::Code::fileReadCorruptFile);
  // Valid JSON is not enough: an object without the expected fields counts as corrupt too.
  EXPECT_EQ(readError({{"transcript.json", "{}"}}), DocumentError::Code::fileReadCorruptFile);
}

TEST(PackageReader, RestoresLineMetadataFromTheRanges) {
  const DocumentData data = PackageReader::read(MemoryPackageSource({{"transcript.json", documentJson()}}));
  ASSERT_TRUE(data.attributedText.attributesAt(4).lineMetadata);
  EXPECT_EQ(*data.attributedText.attributesAt(4).lineMetadata, (TranscriptLineMetadata{3, false}));
  EXPECT_EQ(data.lineRanges, (std::vector<TranscriptLineRange>{{{0, 5}, 3}}));
}

TEST(PackageReader, OpensRtfTextWithItsLineRanges) {
  auto json = nlohmann::json::parse(documentJson());
  json["attributedText"] =
      QByteArray::fromStdString(RtfWriter::write(AttributedText::fromUtf8("hello"))).toBase64().toStdString();
  const DocumentData data = PackageReader::read(MemoryPackageSource({{"transcript.json", json.dump()}}));
  EXPECT_EQ(data.attributedText.toUtf8(), "hello");
  EXPECT_EQ(data.lineRanges, (std::vector<TranscriptLineRange>{{{0, 5}, 3}}));
}

TEST(PackageReader, ReadsBlockChannelsAndLeavesMissingOnesEmpty) {
  const std::string mic = WavCodec::encode(std::vector<float>{0.5f, -0.5f});
  // The system member exists but has no bytes, which gives an empty channel and not an error.
  const DocumentData data =
      PackageReader::read(MemoryPackageSource({{"transcript.json", documentJson()}, {"m.wav", mic}, {"s.wav", ""}}));
  ASSERT_TRUE(data.recordingBlocksWithAudio);
  ASSERT_EQ(data.recordingBlocksWithAudio->size(), 1u);
  const RecordingBlock& block = (*data.recordingBlocksWithAudio)[0];
  EXPECT_EQ(block.startTime, 100.0);
  // Exact comparison works because 0.5 is 16384 / 32768, so 16-bit storage does not round it.
  EXPECT_EQ(block.micAudio.toVector(), (std::vector<float>{0.5f, -0.5f}));
  EXPECT_TRUE(block.systemAudio.empty());
  EXPECT_FALSE(block.micAudioFile);
}

TEST(PackageReader, ATruncatedWavFailsTheRead) {
  const std::string wav = WavCodec::encode(std::vector<float>{0.5f});
  // Twenty bytes are fewer than a RIFF header and its format chunk take, so the data breaks off
  // before the first sample. Unlike an empty member, this is an error.
  EXPECT_EQ(readError({{"transcript.json", documentJson()}, {"m.wav", wav.substr(0, 20)}}),
            DocumentError::Code::fileReadCorruptFile);
}

TEST(PackageReader, MemberNamesNeverLeaveThePackage) {
  test::TemporaryDirectory dir;
  const auto package = dir.path() / "Meeting.quillvane";
  std::filesystem::create_directory(package);
  std::filesystem::create_directory(package / "sub");
  // A well-formed WAV with a sample in it, so a channel that comes back empty shows that the file
  // was not followed, not that it had nothing to give.
  const std::string secret = WavCodec::encode(std::vector<float>{0.25f});
  test::writeFile(dir.path() / "outside.wav", secret);
  test::writeFile(package / "sub" / "inner.wav", secret);
  std::filesystem::create_symlink(dir.path() / "outside.wav", package / "link.wav");
  // One name climbs out with "..", the other is a plain name whose symlink leads outside. Both
  // leave their channel empty and the rest of the document still opens.
  test::writeFile(package / "transcript.json", documentJson("../outside.wav", "link.wav"));
  DocumentData data = PackageReader::read(package);
  EXPECT_TRUE((*data.recordingBlocksWithAudio)[0].micAudio.empty());
  EXPECT_TRUE((*data.recordingBlocksWithAudio)[0].systemAudio.empty());

  // Members sit directly in the package, so a name with a subdirectory is not followed even though
  // the file is inside. The name "." means the package directory itself and must not make the read
  // throw.
  test::writeFile(package / "transcript.json", documentJson("sub/inner.wav", "."));
  data = PackageReader::read(package);
  EXPECT_TRUE((*data.recordingBlocksWithAudio)[0].micAudio.empty());
}

TEST(PackageReader, DistinguishesMissingPackagesFromFiles) {
  test::TemporaryDirectory dir;
  try {
    PackageReader::read(dir.path() / "absent.quillvane");
    FAIL() << "read a missing package";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileReadNoSuchFile);
  }
  // The content is valid document JSON, so the error can only come from the path being a file and
  // not a directory.
  test::writeFile(dir.path() / "flat.quillvane", documentJson());  // a file, not a package
  try {
    PackageReader::read(dir.path() / "flat.quillvane");
    FAIL() << "read a file as a package";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileReadCorruptFile);
  }
}

}  // namespace
}  // namespace quillvane::app
