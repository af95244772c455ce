// quillvane-transcribe refuses what it cannot do safely and reports every failed write:
// each case checks the exit status, the message, and that every file that existed before
// the run still holds its bytes and that nothing was left beside them.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <vector>

#include "tests/case-name.h"
#include "tests/cli/tool-runner.h"
#include "tests/cli/transcribe-test-support.h"
#include "tests/core/test-files.h"

namespace {

namespace fs = std::filesystem;
using namespace quillvane_test;

void writeFile(const fs::path& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

// The files a case starts from, in `files`; the tool's captured output lives elsewhere.
struct Workspace {
  fs::path files;
  fs::path speech;  // a spoken sentence

  std::string at(const std::string& name) const { return (files / name).string(); }
};

struct Refusal {
  // Creates what the case needs and returns the tool's arguments after the model's.
  using Arrange = std::function<Strings(const Workspace&)>;

  Refusal(const char* name, Arrange arrange, int status, std::vector<std::string> messages, ToolIo io = {},
          const char* out = nullptr, bool speechModel = false)
      : name(name),
        arrange(std::move(arrange)),
        status(status),
        messages(std::move(messages)),
        io(std::move(io)),
        out(out),
        speechModel(speechModel) {}

  const char* name;
  Arrange arrange;
  int status;
  std::vector<std::string> messages;  // each a part of one line of standard error, in order
  ToolIo io;
  const char* out;   // the expected standard output, when it matters
  bool speechModel;  // the case loads the speech model (otherwise segmentation alone)
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class TranscribeToolRefusal : public ::testing::TestWithParam<Refusal> {
 protected:
  void SetUp() override {
    workspace.files = dir.path() / "files";
    fs::create_directory(workspace.files);
    fs::create_directory(dir.path() / "runner");
    workspace.speech = writeSpeech(workspace.files, {"Keep every file."});
    ASSERT_FALSE(workspace.speech.empty());
  }
  quillvane::testing_files::TemporaryDirectory dir;
  ToolRunner tool{dir.path() / "runner"};
  Workspace workspace;
};

TEST_P(TranscribeToolRefusal, ReportsAndKeepsEveryFile) {
  const Refusal& refusal = GetParam();
  const Strings arguments = refusal.arrange(workspace);
  const auto before = filesUnder(workspace.files);
  const Strings model = refusal.speechModel ? modelArguments() : segmentOnlyArguments(dir.path());
  const ToolResult result = tool.run(concat(model, arguments), {}, refusal.io);

  EXPECT_EQ(result.status, refusal.status) << result.err;
  const std::vector<std::string> lines = result.errLines();
  ASSERT_EQ(lines.size(), refusal.messages.size()) << result.err;
  for (size_t i = 0; i < lines.size(); ++i) {
    EXPECT_THAT(lines[i], ::testing::StartsWith("quillvane-transcribe: "));
    EXPECT_THAT(lines[i], ::testing::HasSubstr(refusal.messages[i]));
  }
  if (refusal.out != nullptr) {
    EXPECT_EQ(result.out, refusal.out);
  }
  EXPECT_EQ(filesUnder(workspace.files), before) << "a file changed, appeared or disappeared";
}

const std::string kEarlier = "[00:00:00.000 --> 00:00:01.000] an earlier transcript\n";

// A directory named like a package, holding a "transcript.json" that is not document data.
Strings notesFolder(const Workspace& w) {
  fs::create_directory(w.at("notes.quillvane"));
  writeFile(w.at("notes.quillvane/transcript.json"), "{\"todo\": [\"call Anna\"]}");
  writeFile(w.at("notes.quillvane/keep.txt"), "mine");
  return {"--document", w.at("notes.quillvane"), w.speech.string()};
}

INSTANTIATE_TEST_SUITE_P(
    TranscribeTool, TranscribeToolRefusal,
    ::testing::Values(Refusal{"OutputIsTheInput",
                              [](const Workspace& w) {
                                return Strings{"-o", w.speech.string(), w.speech.string()};
                              },
                              2,
                              {"is the input"}},
                      Refusal{"OutputIsTheInputByAnotherName",
                              [](const Workspace& w) {
                                return Strings{"-o", w.at("./speech.wav"), w.speech.string()};
                              },
                              2,
                              {"is the input"}},
                      Refusal{"OutputFileForSeveralInputs",
                              [](const Workspace& w) {
                                writeFile(w.at("out.txt"), kEarlier);
                                return Strings{"-o", w.at("out.txt"), w.speech.string(), w.speech.string()};
                              },
                              2,
                              {"names a file, but there are 2 inputs"}},
                      Refusal{"MissingInputKeepsTheOutput",
                              [](const Workspace& w) {
                                writeFile(w.at("out.txt"), kEarlier);
                                return Strings{"-o", w.at("out.txt"), w.at("missing.wav")};
                              },
                              1,
                              {"missing.wav: no such file"}},
                      Refusal{"UnreadableInputLeavesNoOutput",
                              [](const Workspace& w) {
                                writeFile(w.at("notes.txt"), "Agenda: budget\n");
                                return Strings{"-f", "json", "-o", w.at("notes.json"), w.at("notes.txt")};
                              },
                              1,
                              {"notes.txt: not an audio or video file"}},
                      Refusal{"StandardInputTwice",
                              [](const Workspace&) {
                                return Strings{"-", "-"};
                              },
                              2,
                              {"standard input (-) can be read only once"}},
                      Refusal{"EveryJsonInputFails",
                              [](const Workspace& w) {
                                return Strings{"-f", "json", w.at("gone.wav"), w.at("lost.wav")};
                              },
                              1,
                              {"gone.wav: no such file", "lost.wav: no such file"},
                              {},
                              "[]\n"},
                      Refusal{"DocumentOverADirectoryThatIsNotOne", notesFolder, 1, {"is not a document package"}},
                      Refusal{"DocumentOverAFile",
                              [](const Workspace& w) {
                                writeFile(w.at("plain.quillvane"), "mine too");
                                return Strings{"--document", w.at("plain.quillvane"), w.speech.string()};
                              },
                              1,
                              {"is not a document package"}},
                      Refusal{"DocumentWithoutThePackageSuffix",
                              [](const Workspace& w) {
                                fs::create_directory(w.at("minutes"));
                                writeFile(w.at("minutes/agenda.txt"), "1. budget");
                                return Strings{"--document", w.at("minutes"), w.speech.string()};
                              },
                              2,
                              {"--document needs a name ending in .quillvane"}},
                      Refusal{"UnknownEngineOption",
                              [](const Workspace& w) {
                                return Strings{"--option", "speed=fast", w.speech.string()};
                              },
                              2,
                              {"--option: Unknown transcriber option: 'speed'"}},
                      Refusal{"BadEngineOptionValue",
                              [](const Workspace& w) {
                                return Strings{"--option", "vad_threshold=high", w.speech.string()};
                              },
                              2,
                              {"--option: Invalid float string: 'high'"}},
                      Refusal{"ModelDirectoryWithoutAModel",
                              [](const Workspace& w) {
                                fs::create_directory(w.at("empty-model"));
                                return Strings{"--model", w.at("empty-model"), w.speech.string()};
                              },
                              3,
                              {"empty-model: Required tokenizer file does not exist"},
                              {},
                              nullptr,
                              true},
                      // Live capture loads the model and checks the document before it
                      // reaches the audio server (this test starts none).
                      Refusal{"LiveModelDirectoryWithoutAModel",
                              [](const Workspace& w) {
                                fs::create_directory(w.at("empty-model"));
                                return Strings{"--model", w.at("empty-model"), "--mic", "--duration", "1"};
                              },
                              3,
                              {"empty-model: Required tokenizer file does not exist"},
                              {},
                              nullptr,
                              true},
                      Refusal{"LiveUnknownEngineOption",
                              [](const Workspace&) {
                                return Strings{"--option", "speed=fast", "--monitor", "--duration", "1"};
                              },
                              2,
                              {"--option: Unknown transcriber option: 'speed'"}},
                      Refusal{"BothSourcesBadEngineOptionValue",
                              [](const Workspace&) {
                                return Strings{"--option",  "vad_threshold=high", "--mic",
                                               "--monitor", "--duration",         "1"};
                              },
                              2,
                              {"--option: Invalid float string: 'high'"}},
                      Refusal{"BothSourcesDocumentOverADirectoryThatIsNotOne",
                              [](const Workspace& w) {
                                Strings arguments = notesFolder(w);
                                arguments.back() = "--mic";
                                return concat(arguments, {"--monitor", "--duration", "1"});
                              },
                              1,
                              {"is not a document package"}},
                      Refusal{"OutputDeviceFull",
                              [](const Workspace& w) {
                                return Strings{"-o", "/dev/full", w.speech.string()};
                              },
                              1,
                              {"cannot write /dev/full: No space left on device"}},
                      Refusal{"StandardOutputFull",
                              [](const Workspace& w) { return Strings{w.speech.string()}; },
                              1,
                              {"cannot write to standard output: No space left on device"},
                              ToolIo{"/dev/null", "/dev/full"}},
                      Refusal{"StandardOutputClosed",
                              [](const Workspace& w) { return Strings{w.speech.string()}; },
                              1,
                              {"cannot write to standard output: Bad file descriptor"},
                              ToolIo{"/dev/null", "", true}}),
    quillvane::test::NameOfCase{});

// A full disk: a small file system with no room left, holding an earlier transcript that
// must survive the failed write untouched.
TEST(TranscribeToolDisk, AFullDiskFailsTheRunAndKeepsTheEarlierFile) {
  quillvane::testing_files::TemporaryDirectory dir;
  const fs::path disk = dir.path() / "disk";
  fs::create_directory(disk);
  // A private mount namespace (this test runs in a process of its own under CTest).
  if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k") != 0) {
    GTEST_SKIP() << "cannot mount a small file system here; /dev/full stands in (see the refusal table)";
  }
  const fs::path speech = writeSpeech(dir.path(), {"The disk is full."});
  writeFile(disk / "out.txt", kEarlier);
  {
    std::ofstream filler(disk / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    while (filler.write(block.data(), static_cast<std::streamsize>(block.size()))) {
    }
  }
  const auto before = filesUnder(disk);
  ToolRunner tool(dir.path());
  const ToolResult result =
      tool.run(concat(segmentOnlyArguments(dir.path()), {"-o", (disk / "out.txt").string(), speech.string()}));
  EXPECT_EQ(filesUnder(disk), before);
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(result.status, 1);
  ASSERT_EQ(result.errLines().size(), 1u) << result.err;
  EXPECT_THAT(result.err,
              ::testing::HasSubstr("cannot write " + (disk / "out.txt").string() + ": No space left on device"));
}

}  // namespace
