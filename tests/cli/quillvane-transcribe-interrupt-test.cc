// quillvane-transcribe stopped by Ctrl+C or SIGTERM while it reads a pipe: the first signal
// finishes the lines heard so far, writes complete outputs and the document, and exits 130;
// a second one ends it at once, leaving every earlier file as it was.
//
// The tool reads standard input from a named pipe that the test fills with speech and then
// leaves open, so that the tool waits for more; the test sends the signal once the tool's
// progress shows that it has transcribed all it was given. A second signal is sent while
// the tool is held by an output nobody reads (a named pipe without a reader).
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "app/document/transcript-document.h"
#include "tests/case-name.h"
#include "tests/cli/tool-runner.h"
#include "tests/cli/transcribe-test-support.h"
#include "tests/core/test-files.h"

namespace {

namespace fs = std::filesystem;
using namespace quillvane_test;
using quillvane::app::TranscriptDocument;

enum class Output { jsonFile, textOnStandardOutput, document, heldOutput };

struct Interrupt {
  const char* name;
  Output output;
  std::vector<int> sent;  // signals: the first once the speech is transcribed, the rest after "stopping"
  int status;
};

void PrintTo(const Interrupt& interrupt, std::ostream* out) { *out << interrupt.name; }

// The largest number of seconds the progress shows ("standard input 3 s").
int secondsShown(const std::string& terminal) {
  static const std::regex shown(R"(standard input (\d+) s)");
  int seconds = -1;
  for (std::sregex_iterator it(terminal.begin(), terminal.end(), shown), end; it != end; ++it) {
    seconds = std::max(seconds, std::stoi((*it)[1]));
  }
  return seconds;
}

class TranscribeToolInterrupt : public ::testing::TestWithParam<Interrupt> {
 protected:
  void SetUp() override {
    files = dir.path() / "files";
    fs::create_directories(files);
    fs::create_directory(dir.path() / "runner");
    const fs::path speech = writeSpeech(dir.path(), {"The budget review starts on Monday morning."});
    ASSERT_FALSE(speech.empty());
    // The speech alone, with no silence after it: its line is still open when the signal
    // comes, so that only the stop completes it.
    const std::string spoken = readText(dir.path() / "part0.wav");
    spokenSeconds = wavSeconds(spoken);
    pipeBytes = withStreamedHeader(spoken);
    ASSERT_EQ(mkfifo((dir.path() / "input").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((files / "held.json").c_str(), 0600), 0);
    // An earlier document and an earlier transcript, to be replaced or kept.
    TranscriptDocument().save(files / "earlier.quillvane");
    std::ofstream(files / "earlier.json") << "{\"source\": \"earlier\"}\n";
  }

  Strings outputArguments(Output output) const {
    switch (output) {
      case Output::jsonFile:
        return {"-f", "json", "-o", (files / "earlier.json").string()};
      case Output::textOnStandardOutput:
        return {};
      case Output::document:
        return {"-f", "json", "--document", (files / "earlier.quillvane").string()};
      case Output::heldOutput:
        return {
            "-f", "json", "-o", (files / "held.json").string(), "--document", (files / "earlier.quillvane").string()};
    }
    return {};
  }

  quillvane::testing_files::TemporaryDirectory dir;
  fs::path files;
  ToolRunner tool{dir.path() / "runner"};
  double spokenSeconds = 0;
  std::string pipeBytes;
};

TEST_P(TranscribeToolInterrupt, FinishesOrAbortsAsAsked) {
  const Interrupt& interrupt = GetParam();
  auto before = filesUnder(files);
  ToolIo io;
  io.stdinPath = (dir.path() / "input").string();
  tool.startWithTerminal(concat(concat(segmentOnlyArguments(dir.path()), outputArguments(interrupt.output)), {"-"}),
                         io);
  const int input = open(io.stdinPath.c_str(), O_WRONLY | O_CLOEXEC);  // waits for the tool
  ASSERT_GE(input, 0);
  ASSERT_EQ(write(input, pipeBytes.data(), pipeBytes.size()), static_cast<ssize_t>(pipeBytes.size()));
  // Whole seconds shown; the decoder may hold back the last bytes it was given.
  const int spoken = static_cast<int>(std::floor(spokenSeconds));
  ASSERT_TRUE(tool.waitForTerminal([&](const std::string& shown) { return secondsShown(shown) >= spoken; }))
      << "the tool ended before it transcribed the speech";
  tool.signal(interrupt.sent[0]);
  for (size_t i = 1; i < interrupt.sent.size(); ++i) {
    ASSERT_TRUE(tool.waitForTerminal([](const std::string& shown) { return shown.find("stopping") != shown.npos; }));
    tool.signal(interrupt.sent[i]);
  }
  const ToolResult result = tool.finish();
  close(input);

  EXPECT_EQ(result.status, interrupt.status) << result.err;
  EXPECT_THAT(result.err, ::testing::HasSubstr("quillvane-transcribe: stopping after the lines heard so far"));
  auto after = filesUnder(files);
  if (interrupt.sent.size() > 1) {
    EXPECT_EQ(after, before) << "an abort changed a file or left one behind";
    return;
  }
  // The outputs hold the line heard before the signal, complete.
  switch (interrupt.output) {
    case Output::jsonFile: {
      const nlohmann::json written = nlohmann::json::parse(after.at("earlier.json"));
      EXPECT_EQ(written.at("lines").size(), 1u) << written;
      EXPECT_GE(written.at("duration").get<double>(), std::floor(spokenSeconds));
      after.erase("earlier.json");
      before.erase("earlier.json");
      break;
    }
    case Output::textOnStandardOutput:
      EXPECT_TRUE(std::regex_match(result.out, std::regex(R"(\[00:00:0\d\.\d{3} --> 00:00:0\d\.\d{3}\]\n)")))
          << result.out;
      break;
    case Output::document: {
      const nlohmann::json printed = nlohmann::json::parse(result.out);
      const auto document = TranscriptDocument::open(files / "earlier.quillvane");
      const auto data = document->makeDocumentData();
      ASSERT_EQ(data.lines.size(), 2u);  // the leading line and the line heard
      const auto blocks = document->recording().copyBlocks();
      ASSERT_EQ(blocks.size(), 1u);
      const double audioSeconds = static_cast<double>(blocks[0].systemAudio.size()) / 48000.0;
      EXPECT_NEAR(audioSeconds, printed.at("duration").get<double>(), 0.01);
      ASSERT_TRUE(data.sessionStartTime && data.sessionEndTime);
      EXPECT_NEAR(*data.sessionEndTime - *data.sessionStartTime, audioSeconds, 0.01);
      EXPECT_GE(*data.sessionEndTime, data.lines[1].endTime());
      // The package was replaced; every other file is as it was.
      const auto outsidePackage = [](const auto& entry) { return entry.first.rfind("earlier.quillvane/", 0) != 0; };
      std::erase_if(after, [&](const auto& entry) { return !outsidePackage(entry); });
      std::erase_if(before, [&](const auto& entry) { return !outsidePackage(entry); });
      break;
    }
    case Output::heldOutput:
      break;
  }
  EXPECT_EQ(after, before);
}

INSTANTIATE_TEST_SUITE_P(
    TranscribeTool, TranscribeToolInterrupt,
    ::testing::Values(Interrupt{"InterruptWritesCompleteJson", Output::jsonFile, {SIGINT}, 130},
                      Interrupt{"TerminateWritesWholeTextLines", Output::textOnStandardOutput, {SIGTERM}, 130},
                      Interrupt{"InterruptSavesTheDocument", Output::document, {SIGINT}, 130},
                      Interrupt{"SecondInterruptAbortsAtOnce", Output::heldOutput, {SIGINT, SIGINT}, 130},
                      Interrupt{"InterruptAfterTerminateAbortsAtOnce", Output::heldOutput, {SIGTERM, SIGINT}, 130}),
    quillvane::test::NameOfCase{});

}  // namespace
