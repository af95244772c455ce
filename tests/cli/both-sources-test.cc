// --mic --monitor: the microphone and the system audio at once through the application's
// capture pipeline, against a private PulseAudio server whose "mic" null sink stands in for
// the microphone (its monitor is the default input) and "speakers" for the loudspeakers.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <thread>

#include "app/document/transcript-document.h"
#include "tests/binding/pulse-test-server.h"
#include "tests/cli/tool-runner.h"
#include "tests/cli/transcribe-test-support.h"
#include "tests/core/test-files.h"

namespace quillvane_test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Counts newlines in pactl's short listing, which has one line per source output, so three
// recorders give 3. If the pipe cannot be opened it returns 0, which the polling loop below treats
// as not recording yet.
int recordingStreams() {
  FILE* pipe = popen("pactl list short source-outputs 2>/dev/null", "r");
  if (pipe == nullptr) return 0;
  int lines = 0;
  // `c` must be an int, so that EOF stays distinct from the byte 0xFF.
  for (int c; (c = std::fgetc(pipe)) != EOF;) lines += c == '\n';
  pclose(pipe);
  return lines;
}

// Level over the whole channel, pauses included: 2 s of speech at 0.05 in a 12 s recording gives
// 0.05 * sqrt(2 / 12), about 0.02. An empty channel gives 0 instead of dividing by zero.
double rms(const quillvane::app::AudioChannel& channel) {
  const std::vector<float> samples = channel.toVector();
  double sum = 0;
  for (float s : samples) sum += double{s} * s;
  return samples.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(samples.size()));
}

TEST(TranscribeToolBothSources, RecordsBothSourcesLabelsTheirLinesAndSavesBothChannels) {
  // Declared before the tool runner, so it is destroyed after it.
  PulseTestServer server;
  ASSERT_TRUE(server.ready()) << server.error();
  // Must come before the tool starts: until then the default source is speakers.monitor, and --mic
  // would hear the loudspeakers.
  ASSERT_TRUE(
      shell("pactl load-module module-null-sink sink_name=mic >/dev/null && pactl set-default-source mic.monitor"));
  quillvane::testing_files::TemporaryDirectory dir;
  const fs::path system = writeSpeech(dir.path(), {"The budget review moves to Thursday."}, "system.wav");
  const fs::path mic = writeSpeech(dir.path(), {"I will send the notes tonight."}, "mic.wav");
  ASSERT_FALSE(system.empty());
  ASSERT_FALSE(mic.empty());
  const fs::path package = dir.path() / "meeting.quillvane";
  ToolRunner tool(dir.path());
  tool.start(concat(segmentOnlyArguments(dir.path()),
                    {"--mic", "--monitor", "--duration", "12", "--document", package.string()}));
  // The microphone, its echo reference and the system audio.
  for (int i = 0; i < 300 && recordingStreams() < 3; ++i) std::this_thread::sleep_for(100ms);
  ASSERT_GE(recordingStreams(), 3) << "the tool never started recording";
  // paplay returns once the file has played, so the two sentences follow each other. Both have to
  // fit into the 12 s the tool records.
  EXPECT_TRUE(shell("paplay -d speakers " + shellQuoted(system)));
  EXPECT_TRUE(shell("paplay -d mic " + shellQuoted(mic)));
  const ToolResult result = tool.finish();
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_THAT(result.out, ::testing::HasSubstr("] [system audio] "));
  EXPECT_THAT(result.out, ::testing::HasSubstr("] [microphone] "));

  const auto document = quillvane::app::TranscriptDocument::open(package);
  const auto data = document->makeDocumentData();
  // Both sources share one block, each in its own channel.
  ASSERT_EQ(data.recordingBlocksWithAudio->size(), 1u);
  const auto& block = data.recordingBlocksWithAudio->front();
  EXPECT_GT(rms(block.systemAudio), 0.005);
  EXPECT_GT(rms(block.micAudio), 0.005);
}

}  // namespace
}  // namespace quillvane_test
