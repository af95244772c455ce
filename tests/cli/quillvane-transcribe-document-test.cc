// quillvane-transcribe --document: the package it writes opens as a document with the
// transcribed lines, their text with speaker headings, and the file's audio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "app/document/transcript-document.h"
#include "tests/cli/tool-runner.h"
#include "tests/cli/transcribe-test-support.h"
#include "tests/core/test-files.h"

namespace {

namespace fs = std::filesystem;
using namespace quillvane_test;
using quillvane::app::Source;
using quillvane::app::TranscriptDocument;
using quillvane::app::TranscriptLine;

class TranscribeToolDocument : public ::testing::Test {
 protected:
  quillvane::testing_files::TemporaryDirectory dir;
  ToolRunner tool{dir.path()};
};

TEST_F(TranscribeToolDocument, SavesLinesTextAndAudioThatReopen) {
  const fs::path speech = writeSpeech(dir.path(), kTwoSentences);
  ASSERT_FALSE(speech.empty());
  const fs::path package = dir.path() / "meeting.quillvane";
  const ToolResult result =
      tool.run(concat(modelArguments(), {"--format", "json", "--document", package.string(), speech.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json printed = nlohmann::json::parse(result.out);  // the save adds nothing to the output
  const nlohmann::json& printedLines = printed.at("lines");
  ASSERT_EQ(printedLines.size(), kTwoSentences.size());

  const auto document = TranscriptDocument::open(package);
  EXPECT_EQ(document->title(), "meeting.quillvane");
  const TranscriptDocument::DocumentData data = document->makeDocumentData();
  ASSERT_TRUE(data.sessionStartTime && data.sessionEndTime);
  const double start = *data.sessionStartTime;

  // The leading line, then one line per printed line with its id, text and times.
  ASSERT_EQ(data.lines.size(), printedLines.size() + 1);
  EXPECT_EQ(data.lines[0], TranscriptLine::leadingLine());
  for (size_t i = 0; i < printedLines.size(); ++i) {
    const TranscriptLine& line = data.lines[i + 1];
    const nlohmann::json& expected = printedLines[i];
    EXPECT_EQ(line.id, expected.at("id").get<std::uint64_t>());
    EXPECT_EQ(line.text, expected.at("text").get<std::string>() + "\n");
    EXPECT_NEAR(line.startTime - start, expected.at("start").get<double>(), 0.002);
    EXPECT_NEAR(line.endTime() - start, expected.at("end").get<double>(), 0.002);
    EXPECT_EQ(line.hasSpeakerId, speakersIdentified());
    EXPECT_EQ(line.source, Source::microphone);
  }

  // The text: every line's run carries its id; a heading comes before the first speaker.
  const std::string text = data.attributedText.toUtf8();
  if (speakersIdentified()) {
    EXPECT_EQ(text.rfind("\n\nSpeaker 1:\n", 0), 0u) << text;
  }
  std::vector<std::uint64_t> idsInText;
  for (const auto& run : data.attributedText.lineMetadataRuns()) {
    ASSERT_TRUE(run.metadata);
    EXPECT_FALSE(run.metadata->userEdited);
    idsInText.push_back(run.metadata->lineId);
  }
  std::vector<std::uint64_t> lineIds;
  for (const TranscriptLine& line : data.lines) lineIds.push_back(line.id);
  EXPECT_EQ(idsInText, lineIds);
  EXPECT_EQ(data.lineRanges.size(), lineIds.size());

  // One block: the file's audio at 48 kHz on the system channel, silence beside it.
  const std::vector<quillvane::app::RecordingBlock> blocks = document->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  EXPECT_EQ(blocks[0].startTime, start);
  EXPECT_NEAR(static_cast<double>(blocks[0].systemAudio.size()) / 48000.0, printed.at("duration").get<double>(), 0.01);
  EXPECT_EQ(blocks[0].micAudio.size(), blocks[0].systemAudio.size());
  float loudestSystem = 0, loudestMic = 0;
  blocks[0].systemAudio.forEachChunk([&](std::span<const float> samples) {
    for (float sample : samples) loudestSystem = std::max(loudestSystem, std::abs(sample));
  });
  blocks[0].micAudio.forEachChunk([&](std::span<const float> samples) {
    for (float sample : samples) loudestMic = std::max(loudestMic, std::abs(sample));
  });
  EXPECT_GT(loudestSystem, 0.1f);
  EXPECT_EQ(loudestMic, 0.0f);
}

TEST_F(TranscribeToolDocument, ReplacesOnlyAnEarlierDocument) {
  const fs::path speech = writeSpeech(dir.path(), {"Keep my files."});
  ASSERT_FALSE(speech.empty());
  const Strings segmentOnly = segmentOnlyArguments(dir.path());

  // A directory that is not a document is left alone, as is a plain file.
  const fs::path folder = dir.path() / "notes";
  fs::create_directory(folder);
  std::ofstream(folder / "keep.txt") << "mine";
  std::ofstream(dir.path() / "plain.txt") << "mine too";
  for (const fs::path& target : {folder, dir.path() / "plain.txt"}) {
    const ToolResult refused = tool.run(concat(segmentOnly, {"--document", target.string(), speech.string()}));
    EXPECT_EQ(refused.status, 1) << target;
    ASSERT_EQ(refused.errLines().size(), 1u) << refused.err;
    EXPECT_NE(refused.err.find("is not a document package"), std::string::npos) << refused.err;
  }
  EXPECT_EQ(readText(folder / "keep.txt"), "mine");
  EXPECT_EQ(readText(dir.path() / "plain.txt"), "mine too");

  // An earlier document is replaced.
  const fs::path package = dir.path() / "again.quillvane";
  for (int run = 0; run < 2; ++run) {
    const ToolResult saved = tool.run(concat(segmentOnly, {"--document", package.string(), speech.string()}));
    EXPECT_EQ(saved.status, 0) << saved.err;
  }
  EXPECT_EQ(TranscriptDocument::open(package)->makeDocumentData().lines.size(), 2u);

  // Several inputs or live capture cannot go into one document.
  EXPECT_EQ(tool.run(concat(segmentOnly, {"--document", package.string(), speech.string(), speech.string()})).status,
            2);
  EXPECT_EQ(tool.run(concat(segmentOnly, {"--document", package.string(), "--mic"})).status, 2);
}

}  // namespace
