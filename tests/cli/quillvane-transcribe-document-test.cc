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

// An earlier document is replaced; what is not one is refused (see the refusal table).
TEST_F(TranscribeToolDocument, ReplacesAnEarlierDocument) {
  const fs::path speech = writeSpeech(dir.path(), {"Keep my files."});
  ASSERT_FALSE(speech.empty());
  const Strings segmentOnly = segmentOnlyArguments(dir.path());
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

float rms(const std::vector<float>& samples, size_t from, size_t to) {
  double sum = 0;
  for (size_t i = from; i < to; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return static_cast<float>(std::sqrt(sum / static_cast<double>(to - from)));
}

// Audio that is not WAV reaches the document at the package's 48 kHz straight from the
// source: a 12 kHz tone, above what 16 kHz audio can hold, keeps its level. The session
// ends with the audio.
TEST_F(TranscribeToolDocument, KeepsTheAudioAtTheFullRate) {
  const fs::path tone = dir.path() / "tone.flac";
  ASSERT_TRUE(shell("sox -n -r 48000 -b 16 " + shellQuoted(tone) + " synth 2 sine 12000 vol 0.5"));
  const fs::path package = dir.path() / "tone.quillvane";
  const ToolResult result =
      tool.run(concat(segmentOnlyArguments(dir.path()), {"--document", package.string(), tone.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  const auto document = TranscriptDocument::open(package);
  const auto blocks = document->recording().copyBlocks();
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<float> samples = blocks[0].systemAudio.toVector();
  ASSERT_NEAR(static_cast<double>(samples.size()), 96000.0, 100.0);
  EXPECT_NEAR(rms(samples, 24000, 72000), 0.5f / std::sqrt(2.0f), 0.01f);
  const auto data = document->makeDocumentData();
  ASSERT_TRUE(data.sessionStartTime && data.sessionEndTime);
  EXPECT_NEAR(*data.sessionEndTime - *data.sessionStartTime, static_cast<double>(samples.size()) / 48000.0, 0.001);
}

}  // namespace
