// quillvane-transcribe run as a user would run it: captions and JSON for spoken audio,
// other media through FFmpeg, refusals with one line and an exit status, live capture
// from a private PulseAudio server, and the progress bar on a terminal.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "binding/quillvane-error.h"
#include "binding/transcriber.h"
#include "core/quillvane-utils/wav-pcm16.h"
#include "tests/binding/pulse-test-server.h"
#include "tests/cli/tool-runner.h"
#include "tests/cli/transcribe-test-support.h"
#include "tests/core/test-files.h"

namespace {

namespace fs = std::filesystem;
using namespace quillvane_test;

// Times are in seconds from the start of the audio, as secondsOf() computes them. A cue of several
// lines keeps them in `text` joined by newlines, with none at the end.
struct Cue {
  int number;
  double start;
  double end;
  std::string text;
};

// Reads four consecutive capture groups starting at `first`: hours, minutes, seconds and
// milliseconds. 00:01:02,500 gives 60 + 2 + 0.5 = 62.5. The groups must have matched, because
// std::stoi throws on an empty string.
double secondsOf(const std::smatch& m, int first) {
  return std::stoi(m[first]) * 3600 + std::stoi(m[first + 1]) * 60 + std::stoi(m[first + 2]) +
         std::stoi(m[first + 3]) / 1000.0;
}

// Parses SubRip text strictly: number, times, one or more text lines, a blank line.
std::vector<Cue> parseSubRip(const std::string& text) {
  static const std::regex times(R"((\d\d):(\d\d):(\d\d),(\d\d\d) --> (\d\d):(\d\d):(\d\d),(\d\d\d))");
  std::vector<Cue> cues;
  std::istringstream in(text);
  std::string line;
  // Each pass consumes one whole cue with its closing blank line. A second blank line in a row
  // would therefore be read as a cue number and fail the check below.
  while (std::getline(in, line)) {
    Cue cue{};
    EXPECT_TRUE(std::regex_match(line, std::regex(R"([1-9]\d*)"))) << "cue number: '" << line << "'";
    // The check above records a failure but does not stop the parse. std::atoi then yields 0 for a
    // line that is no number, where std::stoi would throw and end the test early.
    cue.number = std::atoi(line.c_str());
    std::smatch m;
    EXPECT_TRUE(std::getline(in, line) && std::regex_match(line, m, times)) << "cue times: '" << line << "'";
    // `m` is empty both when the input ends after a number and when the times line does not match.
    // Going on would make secondsOf() convert absent groups, so the cues parsed so far are
    // returned and the failure already recorded stands.
    if (m.empty()) return cues;
    cue.start = secondsOf(m, 1);
    cue.end = secondsOf(m, 5);
    while (std::getline(in, line) && !line.empty()) cue.text += (cue.text.empty() ? "" : "\n") + line;
    EXPECT_FALSE(cue.text.empty()) << "cue " << cue.number << " has no text";
    EXPECT_TRUE(line.empty()) << "cue " << cue.number << " does not end with a blank line";
    cues.push_back(cue);
  }
  return cues;
}

// `dir` has to be declared before `tool`: the runner is built from its path, and members are
// destroyed in reverse order, so the directory outlives the runner that keeps its capture files
// there.
class TranscribeTool : public ::testing::Test {
 protected:
  quillvane::testing_files::TemporaryDirectory dir;
  ToolRunner tool{dir.path()};
};

TEST_F(TranscribeTool, WritesValidSubRipForSpeech) {
  const fs::path speech = writeSpeech(dir.path(), kTwoSentences);
  ASSERT_FALSE(speech.empty());
  const fs::path srt = dir.path() / "speech.srt";
  const ToolResult result =
      tool.run(concat(modelArguments(), {"--format", "srt", "-o", srt.string(), speech.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(result.out, "");

  const std::vector<Cue> cues = parseSubRip(readText(srt));
  ASSERT_GE(cues.size(), 1u);
  // Fewer cues than sentences are accepted here, so two sentences may share one cue. The JSON test
  // below is stricter and wants exactly one line per sentence.
  ASSERT_LE(cues.size(), kTwoSentences.size());
  // Starting below zero lets the first cue begin at 0.0 and still pass the strict comparison in
  // the loop.
  double previousStart = -1;
  for (size_t i = 0; i < cues.size(); ++i) {
    EXPECT_EQ(cues[i].number, static_cast<int>(i + 1));
    EXPECT_LT(cues[i].start, cues[i].end);
    EXPECT_GT(cues[i].start, previousStart);
    EXPECT_LE(cues[i].end, 10.0);
    if (speakersIdentified()) {
      EXPECT_THAT(cues[i].text, ::testing::StartsWith("Speaker "));
    }
    // Only the starts are compared from cue to cue. They must rise strictly, but this test does
    // not check whether a cue begins before the previous one ends.
    previousStart = cues[i].start;
  }
}

TEST_F(TranscribeTool, WritesValidJsonForSpeechStreamedOrInOneBatch) {
  const fs::path speech = writeSpeech(dir.path(), kTwoSentences);
  ASSERT_FALSE(speech.empty());
  // Both modes run on the same audio and must meet the same expectations. The empty list adds no
  // argument and so leaves the tool in its default mode.
  for (const Strings& mode : {Strings{}, Strings{"--batch"}}) {
    SCOPED_TRACE(mode.empty() ? "streamed" : "batch");
    const ToolResult result = tool.run(concat(concat(modelArguments(), mode), {"--format", "json", speech.string()}));
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);  // throws on invalid JSON
    EXPECT_EQ(document.at("source"), speech.string());
    // Three of these seconds are silence, since writeSpeech() pads each of the two sentences with
    // 1.5 s.
    EXPECT_GT(document.at("duration").get<double>(), 6.0);
    const nlohmann::json& lines = document.at("lines");
    ASSERT_EQ(lines.size(), kTwoSentences.size()) << result.out;
    double previousEnd = 0;
    for (const nlohmann::json& line : lines) {
      EXPECT_TRUE(line.at("id").is_number_unsigned());
      // A line may begin exactly where the previous one ended, but may not overlap it. The initial
      // 0 also rules out a negative first start.
      EXPECT_GE(line.at("start").get<double>(), previousEnd);
      EXPECT_GT(line.at("end").get<double>(), line.at("start").get<double>());
      EXPECT_TRUE(line.at("text").is_string());
      if (speakersIdentified()) {
        // The index counts from zero and the label from one, so a speakerIndex of 0 must come with
        // "Speaker 1".
        EXPECT_EQ(line.at("speaker").get<std::string>(),
                  "Speaker " + std::to_string(line.at("speakerIndex").get<int>() + 1));
      } else {
        EXPECT_TRUE(line.at("speaker").is_null());
      }
      previousEnd = line.at("end").get<double>();
    }
  }
}

TEST_F(TranscribeTool, PrintsTimedLinesAsText) {
  const fs::path speech = writeSpeech(dir.path(), kTwoSentences);
  ASSERT_FALSE(speech.empty());
  const ToolResult result = tool.run(concat(modelArguments(), {speech.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  // Milliseconds follow a dot here, where SubRip has a comma. The speaker and the text are both
  // optional, so a line with nothing but its times, such as [00:00:00.000 --> 00:00:01.500], also
  // matches.
  const std::regex line(R"(\[\d\d:\d\d:\d\d\.\d\d\d --> \d\d:\d\d:\d\d\.\d\d\d\]( Speaker \d+:)?( .+)?)");
  std::istringstream in(result.out);
  int count = 0;
  for (std::string text; std::getline(in, text); ++count) EXPECT_TRUE(std::regex_match(text, line)) << text;
  EXPECT_EQ(count, static_cast<int>(kTwoSentences.size()));
}

struct BadInput {
  const char* name;
  // Called from the test body rather than when the table is built, because the temporary directory
  // it writes into exists only while a test is running.
  std::function<fs::path(const fs::path&)> make;  // writes the file, returns its path
  const char* message;                            // part of the one-line message
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in its messages,
// instead of dumping the bytes of the struct.
void PrintTo(const BadInput& input, std::ostream* out) { *out << input.name; }

fs::path writeFile(const fs::path& path, const std::string& bytes) {
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before the path is handed to a caller that starts the tool on it.
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

// A well-formed 16 kHz 16-bit mono WAV file whose data chunk is empty.
std::string emptyWav() { return quillvane::wav::mono_pcm16_header(0, 16000); }

// Keeps only the first `bytes` bytes of a real recording. A plain PCM WAV header takes 44 bytes,
// so a cut at 30 ends inside it. If the speech could not be made, the path is empty and
// resize_file throws.
fs::path speechCut(const fs::path& directory, size_t bytes) {
  const fs::path whole = writeSpeech(directory, {"Cut short."}, "whole.wav");
  fs::resize_file(whole, bytes);
  return whole;
}

// WithParamInterface adds the parameter without a second ::testing::Test base. TestWithParam would
// bring one in beside the one inherited from TranscribeTool.
class TranscribeToolRefuses : public TranscribeTool, public ::testing::WithParamInterface<BadInput> {};

TEST_P(TranscribeToolRefuses, WithOneLineAndAFailureStatus) {
  const fs::path input = GetParam().make(dir.path());
  const ToolResult result = tool.run(concat(segmentOnlyArguments(dir.path()), {input.string()}));
  EXPECT_GE(result.status, 1);
  // The upper bound separates a refusal from a crash: ToolResult reports death by a signal as 128
  // plus its number, so a segmentation fault would show as 139. The lower bound also excludes the
  // -1 of a tool that never started.
  EXPECT_LE(result.status, 125);
  ASSERT_EQ(result.errLines().size(), 1u) << result.err;
  EXPECT_THAT(result.err, ::testing::StartsWith("quillvane-transcribe: " + input.string() + ": "));
  EXPECT_THAT(result.err, ::testing::HasSubstr(GetParam().message));
  EXPECT_EQ(result.out, "");
}

INSTANTIATE_TEST_SUITE_P(
    TranscribeTool, TranscribeToolRefuses,
    ::testing::Values(BadInput{"Missing", [](const fs::path& d) { return d / "missing.wav"; }, "no such file"},
                      BadInput{"Directory", [](const fs::path& d) { return d; }, "is a directory"},
                      BadInput{"Empty", [](const fs::path& d) { return writeFile(d / "empty.wav", ""); }, "empty"},
                      BadInput{"CutInTheHeader", [](const fs::path& d) { return speechCut(d, 30); }, "damaged"},
                      BadInput{"NoSamples", [](const fs::path& d) { return writeFile(d / "silent.wav", emptyWav()); },
                               "no audio"},
                      BadInput{"Text", [](const fs::path& d) { return writeFile(d / "notes.txt", "Agenda: budget\n"); },
                               "not an audio or video file"},
                      BadInput{"Image",
                               [](const fs::path& d) {
                                 return writeFile(d / "picture.png",
                                                  std::string("\x89PNG\r\n\x1a\n", 8) + std::string(64, 'x'));
                               },
                               ""}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

TEST_F(TranscribeTool, RefusesBadArgumentsWithOneLine) {
  const fs::path speech = writeFile(dir.path() / "x.wav", "");
  const std::vector<Strings> commands = {
      {},
      {"--bogus", speech.string()},
      {"--format", "xml", speech.string()},
      {"--arch", "huge", speech.string()},
      {"--model"},
      {"--model", (dir.path() / "no-model").string(), speech.string()},
      {"--mic", speech.string()},
      {"--monitor", "--document", (dir.path() / "d.quillvane").string()},
      {"--mic", "--batch"},
      {"--duration", "5", speech.string()},
      {"--mic", "--duration", "0"},
      {"--mic", "--duration", "soon"},
      {"--option", "novalue", speech.string()},
  };
  for (const Strings& command : commands) {
    // std::nullopt removes the variable from the child's environment. Otherwise a model path set
    // on the developer's machine would reach the tool and could change which complaint it makes.
    const ToolResult result = tool.run(command, {{"QUILLVANE_MODEL_PATH", std::nullopt}});
    SCOPED_TRACE(::testing::PrintToString(command));
    EXPECT_GE(result.status, 1);
    EXPECT_LE(result.status, 125);
    EXPECT_EQ(result.errLines().size(), 1u) << result.err;
    EXPECT_THAT(result.err, ::testing::StartsWith("quillvane-transcribe: "));
  }
}

TEST_F(TranscribeTool, ReadsOtherAudioFormatsThroughFFmpeg) {
  const fs::path speech = writeSpeech(dir.path(), {"Other formats are decoded too."});
  ASSERT_FALSE(speech.empty());
  const std::vector<std::pair<std::string, std::string>> conversions = {{"speech.flac", ""},
                                                                        {"speech.aiff", ""},
                                                                        {"float.wav", "-e floating-point -b 32"},
                                                                        {"eight-bit.wav", "-b 8"},
                                                                        {"stereo-24.wav", "-b 24 -c 2"}};
  for (const auto& [name, options] : conversions) {
    SCOPED_TRACE(name);
    const fs::path converted = dir.path() / name;
    // sox applies format options to the file name that follows them, so they describe the
    // converted file and not the source. The container comes from the extension of that name.
    ASSERT_TRUE(shell("sox " + shellQuoted(speech) + " " + options + " " + shellQuoted(converted)));
    const ToolResult result =
        tool.run(concat(segmentOnlyArguments(dir.path()), {"--format", "json", converted.string()}));
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(nlohmann::json::parse(result.out).at("lines").size(), 1u);
  }
}

TEST_F(TranscribeTool, WritesOneFilePerInputIntoADirectory) {
  const fs::path first = writeSpeech(dir.path(), {"First file."}, "first.wav");
  const fs::path spoken = writeSpeech(dir.path(), {"Second file."}, "spoken.wav");
  // At the engine's rate, so that the WAV reader and FFmpeg give the same samples: neither
  // resamples.
  const fs::path second = dir.path() / "second.wav";
  ASSERT_TRUE(shell("sox " + shellQuoted(spoken) + " -r 16000 " + shellQuoted(second)));
  const fs::path same = dir.path() / "first.flac";  // the same name as first.wav
  ASSERT_TRUE(shell("sox " + shellQuoted(second) + " " + shellQuoted(same)));
  const fs::path out = dir.path() / "captions";
  const ToolResult result =
      tool.run(concat(modelArguments(), {"--format", "srt", "-o", out.string() + "/", first.string(),
                                         (dir.path() / "gone.wav").string(), second.string(), same.string()}));
  EXPECT_EQ(result.status, 1) << "one input is missing";
  EXPECT_EQ(result.errLines().size(), 1u) << result.err;
  std::set<std::string> written;
  for (const auto& entry : fs::directory_iterator(out)) written.insert(entry.path().filename().string());
  EXPECT_EQ(written, (std::set<std::string>{"first.srt", "second.srt", "first-2.srt"}));
  for (const std::string& name : written) EXPECT_FALSE(parseSubRip(readText(out / name)).empty()) << name;
  EXPECT_EQ(readText(out / "first-2.srt"), readText(out / "second.srt")) << "the same speech in another format";
}

// WAV files that the binding's reader refuses, and input that arrives through a pipe, are
// read by FFmpeg; nothing of a pipe is lost to finding out what it holds.
TEST_F(TranscribeTool, ReadsWavFilesTheBindingRefusesAndPipes) {
  const fs::path speech = writeSpeech(dir.path(), {"Read me whole."});
  ASSERT_FALSE(speech.empty());
  const std::string bytes = readText(speech);
  const fs::path truncated = dir.path() / "truncated.wav";
  // The header still announces the full length while 20,000 bytes are gone from the end. At two
  // bytes a sample that is 10,000 samples, or about 0.454 s at 22,050 Hz, which the table below
  // subtracts.
  std::ofstream(truncated, std::ios::binary) << bytes.substr(0, bytes.size() - 20000);
  const fs::path streamed = dir.path() / "streamed.wav";
  std::ofstream(streamed, std::ios::binary) << withStreamedHeader(bytes);
  const fs::path pipe = dir.path() / "pipe.wav";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

  struct Way {
    const char* name;
    std::string argument;
    ToolIo io;
    double seconds;
  };
  const std::vector<Way> ways = {
      {"truncated", truncated.string(), {}, wavSeconds(bytes) - 20000 / 2.0 / 22050},
      {"streamed header", streamed.string(), {}, wavSeconds(bytes)},
      {"standard input", "-", ToolIo{speech.string(), "", false}, wavSeconds(bytes)},
      {"named pipe", pipe.string(), {}, wavSeconds(bytes)},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    tool.start(concat(segmentOnlyArguments(dir.path()), {"--format", "json", way.argument}), {}, way.io);
    // Opening a named pipe for writing blocks until a reader opens it, so this has to come after
    // start(). With run() the tool would wait for a writer while the test waited for the tool.
    // Closing the temporary stream then gives the tool its end of input.
    if (way.argument == pipe.string()) std::ofstream(pipe, std::ios::binary) << withStreamedHeader(bytes);
    const ToolResult result = tool.finish();
    ASSERT_EQ(result.status, 0) << result.err;
    const nlohmann::json document = nlohmann::json::parse(result.out);
    EXPECT_EQ(document.at("source"), way.argument);
    EXPECT_EQ(document.at("lines").size(), 1u);
    // Two milliseconds are about 44 samples. Losing even one 4,096-byte block while probing the
    // input would shorten the result by about 93 ms and fail here.
    EXPECT_NEAR(document.at("duration").get<double>(), way.seconds, 0.002);
  }
}

// The engine numbers speakers across the files of one run; each file's labels start again.
TEST_F(TranscribeTool, SpeakerLabelsRestartForEachFile) {
  if (!speakersIdentified()) GTEST_SKIP() << "the model kit identifies no speakers";
  const fs::path first = writeSpeech(dir.path(), {"The first speaker talks here."}, "first.wav");
  const fs::path second = dir.path() / "second.wav";
  // A different voice and pitch give the engine a reason to count a second speaker. The expected
  // label is still "Speaker 1" for each file, including the first one when it comes round again.
  ASSERT_TRUE(shell("espeak-ng -v en+f4 -p 80 -w " + shellQuoted(second) + " 'Another voice answers.'"));
  const ToolResult result =
      tool.run(concat(modelArguments(), {"--format", "json", first.string(), second.string(), first.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  for (const nlohmann::json& source : nlohmann::json::parse(result.out)) {
    ASSERT_FALSE(source.at("lines").empty()) << source;
    EXPECT_EQ(source.at("lines").at(0).at("speaker"), "Speaker 1") << source;
  }
}

TEST_F(TranscribeTool, SeveralFilesOnStandardOutputFormOneJsonArray) {
  const fs::path first = writeSpeech(dir.path(), {"First file."}, "first.wav");
  // Naming the same file twice must give two elements, so repeated inputs are not merged.
  const ToolResult result =
      tool.run(concat(segmentOnlyArguments(dir.path()), {"--format", "json", first.string(), first.string()}));
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  ASSERT_TRUE(document.is_array());
  EXPECT_EQ(document.size(), 2u);
}

TEST_F(TranscribeTool, FindsTheModelThroughTheEnvironment) {
  const fs::path speech = writeSpeech(dir.path(), {"Where is the model?"});
  // Skips the first two elements, the --model pair, and keeps whatever engine option
  // modelArguments() had to add. Both iterators are valid together because each call returns a
  // reference to the same static list.
  Strings options(modelArguments().begin() + 2, modelArguments().end());  // without --model
  ToolResult result = tool.run(concat(options, {speech.string()}), {{"QUILLVANE_MODEL_PATH", QUILLVANE_KIT_MODEL_DIR}});
  EXPECT_EQ(result.status, 0) << result.err;
  result = tool.run({speech.string()}, {{"QUILLVANE_MODEL_PATH", (dir.path() / "nothing").string()}});
  // The status is checked exactly, unlike the range allowed for bad input: 3 stands for a missing
  // model, and a later test expects 4 for an unreachable audio server.
  EXPECT_EQ(result.status, 3);
  EXPECT_THAT(result.err, ::testing::HasSubstr("no model found"));
  EXPECT_EQ(result.errLines().size(), 1u);
}

TEST_F(TranscribeTool, ShowsProgressOnlyOnATerminal) {
  const fs::path speech = writeSpeech(dir.path(), kTwoSentences);
  const ToolResult onTerminal = tool.runWithTerminal(concat(segmentOnlyArguments(dir.path()), {speech.string()}));
  EXPECT_EQ(onTerminal.status, 0);
  EXPECT_THAT(onTerminal.err, ::testing::HasSubstr("100%"));
  EXPECT_THAT(onTerminal.err, ::testing::HasSubstr("[#"));
  const ToolResult quiet =
      tool.runWithTerminal(concat(segmentOnlyArguments(dir.path()), {"--no-progress", speech.string()}));
  EXPECT_THAT(quiet.err, ::testing::Not(::testing::HasSubstr("%")));
  // run() sends standard error to a capture file, so the same command that drew a bar above must
  // now leave it empty, without needing --no-progress.
  const ToolResult piped = tool.run(concat(segmentOnlyArguments(dir.path()), {speech.string()}));
  EXPECT_EQ(piped.err, "");
}

TEST_F(TranscribeTool, AnswersHelpAndVersion) {
  const ToolResult help = tool.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, ::testing::StartsWith("Usage: quillvane-transcribe"));
  const ToolResult version = tool.run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_THAT(version.out, ::testing::StartsWith("quillvane-transcribe "));
}

// Live capture, against a private PulseAudio server whose default source is the monitor
// of the sink the speech is played into.
class TranscribeToolLive : public TranscribeTool {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test starts the tool
    // without a working server and a speech file.
    ASSERT_TRUE(server.ready()) << server.error();
    speech = writeSpeech(dir.path(), kTwoSentences);
    ASSERT_FALSE(speech.empty());
  }
  PulseTestServer server;
  fs::path speech;
};

TEST_F(TranscribeToolLive, TranscribesTheSystemAudioForAGivenDuration) {
  tool.start(concat(segmentOnlyArguments(dir.path()), {"--monitor", "--duration", "14", "--format", "json"}));
  // The speech may be played only once the tool is recording. Live capture does not get back what
  // was played earlier, so starting too soon would lose the first words and perhaps a whole line.
  ASSERT_TRUE(server.waitForRecording(std::chrono::seconds(30))) << "the tool never started recording";
  EXPECT_TRUE(server.play(speech));
  const ToolResult result = tool.finish();
  ASSERT_EQ(result.status, 0) << result.err;
  const nlohmann::json document = nlohmann::json::parse(result.out);
  EXPECT_EQ(document.at("source"), "system audio");
  EXPECT_EQ(document.at("lines").size(), kTwoSentences.size()) << result.out;
}

TEST_F(TranscribeToolLive, PrintsMicrophoneLinesUntilInterrupted) {
  tool.start(concat(segmentOnlyArguments(dir.path()), {"--mic"}));
  ASSERT_TRUE(server.waitForRecording(std::chrono::seconds(30))) << "the tool never started recording";
  EXPECT_TRUE(server.play(speech));
  // Sent only after play() has returned. The tool must handle the signal and exit with 0; were it
  // simply killed by SIGINT, the status would be 128 + 2 = 130.
  tool.signal(SIGINT);
  const ToolResult result = tool.finish();
  EXPECT_EQ(result.status, 0) << result.err;
  std::istringstream in(result.out);
  int lines = 0;
  // rfind() with position 0 tests for a prefix, and the resulting bool adds 0 or 1. Lines that
  // start within the first minute are counted, so anything else on standard output is ignored.
  for (std::string line; std::getline(in, line);) lines += line.rfind("[00:00:", 0) == 0;
  EXPECT_EQ(lines, static_cast<int>(kTwoSentences.size())) << result.out;
}

TEST_F(TranscribeTool, ReportsAnUnreachableAudioServer) {
  for (const char* source : {"--mic", "--monitor"}) {
    SCOPED_TRACE(source);
    const ToolResult result = tool.run(concat(segmentOnlyArguments(dir.path()), {source, "--duration", "1"}),
                                       {{"PULSE_SERVER", "unix:" + (dir.path() / "no-server").string()}});
    EXPECT_EQ(result.status, 4);
    EXPECT_EQ(result.errLines().size(), 1u) << result.err;
    EXPECT_THAT(result.err, ::testing::HasSubstr("the audio server cannot be reached"));
    EXPECT_THAT(result.err, ::testing::Not(::testing::HasSubstr("permission")));
  }
}

}  // namespace
