/*
 * Checks how recorded blocks and styled text leave the program as WAV and RTF files. The audio
 * tests build blocks in memory, mix or export them, and compare the samples, decoding the written
 * file where there is one; the text test reads its RTF back in the same way. A failed export must
 * return false and print a message with a fixed prefix, which is why stdout is captured around
 * those calls.
 */
#include "app/document/document-exporter.h"

#include <gtest/gtest.h>

#include "app/document/rtf-reader.h"
#include "app/document/transcript-document.h"
#include "app/document/wav-codec.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

RecordingBlock block(std::vector<float> mic, std::vector<float> system) {
  RecordingBlock result;
  result.micAudio = AudioChannel(std::move(mic));
  result.systemAudio = AudioChannel(std::move(system));
  return result;
}

TEST(DocumentExporter, MixPadsTheShorterChannelOfEveryBlock) {
  const std::vector<RecordingBlock> blocks = {
      block({0.25f, 0.25f, 0.25f}, {0.5f}),
      block({}, {0.125f, 0.125f}),  // a block recorded with one channel only
      block({0.75f}, {}),
  };
  EXPECT_EQ(DocumentExporter::mix(blocks), (std::vector<float>{0.75f, 0.25f, 0.25f, 0.125f, 0.125f, 0.75f}));
}

TEST(DocumentExporter, WritesTheMixAsOneWavFile) {
  test::TemporaryDirectory dir;
  std::vector<float> longer(200000, 0.25f);
  // The first block lasts 200000 samples and the second lasts one, so index 200000 is the second
  // block's only sample: -0.5 + -0.75 = -1.25 before clipping.
  const std::vector<RecordingBlock> blocks = {block(longer, {0.5f, 0.5f}), block({-0.5f}, {-0.75f})};
  const auto destination = dir.path() / "mix.wav";
  ASSERT_TRUE(DocumentExporter::exportMixedAudio(blocks, destination));
  const auto samples = WavCodec::decode(test::readFile(destination));
  ASSERT_EQ(samples.size(), 200001u);
  EXPECT_EQ(samples[0], 0.75f);
  EXPECT_EQ(samples[2], 0.25f);       // alone
  EXPECT_EQ(samples[200000], -1.0f);  // -1.25 clipped
}

TEST(DocumentExporter, ExportsADocumentsRecording) {
  test::TemporaryDirectory dir;
  TranscriptDocument document;
  document.appendRecordingBlock(790000000.0);
  document.appendMicAudio(std::vector<float>(10, 0.25f));  // the system channel stays empty
  ASSERT_TRUE(document.exportMixedAudio(dir.path() / "recording.wav"));
  EXPECT_EQ(WavCodec::decode(test::readFile(dir.path() / "recording.wav")), std::vector<float>(10, 0.25f));
  ASSERT_TRUE(document.exportRichText(dir.path() / "text.rtf"));
  EXPECT_TRUE(RtfReader::read(test::readFile(dir.path() / "text.rtf")));
}

TEST(DocumentExporter, RefusesAudioTooLongForAWavFile) {
  test::TemporaryDirectory dir;
  // 2048 blocks sharing one million-sample channel: 2^31 samples without the memory.
  const RecordingBlock big = block(std::vector<float>(std::size_t{1} << 20, 0.1f), {});
  const std::vector<RecordingBlock> blocks(2048, big);
  const auto destination = dir.path() / "long.wav";
  testing::internal::CaptureStdout();
  EXPECT_FALSE(DocumentExporter::exportMixedAudio(blocks, destination));
  const std::string printed = testing::internal::GetCapturedStdout();
  EXPECT_EQ(printed.rfind("Failed to export audio: ", 0), 0u) << printed;
  EXPECT_NE(printed.find("too long for a WAV file"), std::string::npos);
  // The refusal must leave neither the destination nor a partly written temporary file behind.
  EXPECT_FALSE(std::filesystem::exists(destination));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST(DocumentExporter, ExportsRichTextAndReportsWriteFailures) {
  test::TemporaryDirectory dir;
  TextAttributes bold;
  bold.bold = true;
  const AttributedText text(u"exported", bold);
  ASSERT_TRUE(DocumentExporter::exportRichText(text, dir.path() / "t.rtf"));
  const auto read = RtfReader::read(test::readFile(dir.path() / "t.rtf"));
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, text);

  testing::internal::CaptureStdout();
  // The parent directory was never created, so the export has nowhere to write.
  EXPECT_FALSE(DocumentExporter::exportRichText(text, dir.path() / "missing" / "t.rtf"));
  EXPECT_EQ(testing::internal::GetCapturedStdout().rfind("Failed to write RTF file: ", 0), 0u);
}

}  // namespace
}  // namespace quillvane::app
