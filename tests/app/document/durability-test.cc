// Saving under fault injection: every write, fsync, rename and renameat2 of a save is
// recorded (file-call-recorder.h), their order is checked, and each one is made to fail in
// turn to show that a failed save never damages what was saved before.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <ostream>
#include <set>
#include <sstream>

#include "app/document/document-error.h"
#include "app/document/durable-file.h"
#include "app/document/package-writer.h"
#include "app/document/transcript-document.h"
#include "tests/app/document/document-test-support.h"
#include "tests/app/document/file-call-recorder.h"
#include "tests/case-name.h"

namespace quillvane::app {
namespace {

namespace fs = std::filesystem;
using test::FileCall;
using test::FileCallRecorder;
using Kind = FileCall::Kind;

// Every file under `directory` with its bytes, by path relative to it; directories end in '/'.
std::map<std::string, std::string> treeOf(const fs::path& directory) {
  std::map<std::string, std::string> tree;
  if (!fs::exists(directory)) return tree;
  for (const auto& entry : fs::recursive_directory_iterator(directory)) {
    const std::string name = fs::relative(entry.path(), directory).string();
    tree[entry.is_directory() ? name + "/" : name] = entry.is_directory() ? "" : test::readFile(entry.path());
  }
  return tree;
}

// The names and sizes of a tree, for failure messages.
std::string summary(const std::map<std::string, std::string>& tree) {
  std::string text = std::to_string(tree.size()) + " entries:";
  for (const auto& [name, bytes] : tree) text += " " + name + " (" + std::to_string(bytes.size()) + ")";
  return text;
}

std::vector<std::string> described(const std::vector<FileCall>& calls) {
  std::vector<std::string> out;
  for (const FileCall& call : calls) out.push_back(call.describe());
  return out;
}

bool isRename(const FileCall& call) { return call.kind == Kind::rename || call.kind == Kind::renameat2; }

TEST(DurableFileDurability, WritesSyncsRenamesThenSyncsTheDirectory) {
  test::TemporaryDirectory dir;
  const fs::path destination = dir.path() / "notes.txt";
  std::vector<FileCall> calls;
  {
    FileCallRecorder recorder(dir.path());
    DurableFile::writeAtomically(destination, "hello");
    calls = recorder.calls();
  }
  ASSERT_EQ(calls.size(), 4u) << ::testing::PrintToString(described(calls));
  EXPECT_EQ(calls[0].kind, Kind::write);
  EXPECT_EQ(calls[1].kind, Kind::fsyncFile);
  EXPECT_EQ(calls[2].kind, Kind::rename);
  EXPECT_EQ(calls[3].kind, Kind::fsyncDirectory);
  EXPECT_EQ(calls[1].path, calls[0].path);  // the temporary file, synced
  EXPECT_EQ(calls[2].path, calls[0].path);  // then renamed
  EXPECT_NE(calls[0].path, destination);
  EXPECT_EQ(calls[2].target, destination);
  EXPECT_EQ(calls[3].path, dir.path());
  EXPECT_EQ(test::readFile(destination), "hello");
}

// Up to the rename the previous file stays; a failed directory sync comes after it and is
// reported while the file holds the complete new bytes. No temporary file is left behind.
TEST(DurableFileDurability, EveryFailingStepIsReportedAndLeavesACompleteFile) {
  test::TemporaryDirectory dir;
  const fs::path destination = dir.path() / "notes.txt";
  const std::string next(100000, 'n');
  std::size_t steps = 0;
  std::size_t renameStep = 0;
  {
    test::writeFile(destination, "previous");
    FileCallRecorder recorder(dir.path());
    DurableFile::writeAtomically(destination, next);
    const auto calls = recorder.calls();
    steps = calls.size();
    for (std::size_t i = 0; i < calls.size(); ++i) renameStep = isRename(calls[i]) ? i : renameStep;
  }
  for (std::size_t step = 0; step < steps; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    test::writeFile(destination, "previous");
    {
      FileCallRecorder recorder(dir.path());
      recorder.failCall(step, EIO);
      EXPECT_THROW(DurableFile::writeAtomically(destination, next), DocumentError);
    }
    const std::string content = test::readFile(destination);
    EXPECT_TRUE(content == (step <= renameStep ? "previous" : next)) << content.size() << " bytes";
    EXPECT_EQ(treeOf(dir.path()).size(), 1u);
  }
}

struct SaveCase {
  const char* name;
  bool previousPackage;  // a package is saved over, or a new one made
  int renameat2Error;    // 0, or the error every renameat2 fails with (EINVAL: not supported)
};

void PrintTo(const SaveCase& c, std::ostream* out) { *out << c.name; }

class PackageDurability : public ::testing::TestWithParam<SaveCase> {
 protected:
  void SetUp() override {
    if (GetParam().previousPackage) {
      PackageWriter::write(document("Previous version.\n", 3000), package_, true, notices_);
      previous_ = treeOf(package_);
    }
  }

  // The snapshot of a recorded document of one block: `samples` of microphone and half as
  // many of system audio.
  static DocumentData document(const std::string& text, std::size_t samples) {
    TranscriptDocument document;
    document.appendRecordingBlock(780000000.0);
    document.appendMicAudio(std::vector<float>(samples, 0.25f));
    document.appendSystemAudio(std::vector<float>(samples / 2, -0.5f));
    document.addLine(TranscriptLine{7, text, 780000000.5, 1.0, true, 0, Source::microphone});
    document.updateSnapshot();
    return document.snapshot();
  }

  // Saves the next version while recording; `failStep` fails that call.
  std::vector<FileCall> save(std::optional<std::size_t> failStep) {
    FileCallRecorder recorder(dir_.path());
    if (GetParam().renameat2Error != 0) recorder.refuseRenameat2(GetParam().renameat2Error);
    if (failStep) recorder.failCall(*failStep, EIO);
    const DocumentData next = document("Next version.\n", 200000);
    if (failStep) {
      EXPECT_THROW(PackageWriter::write(next, package_, true, notices_), DocumentError);
    } else {
      PackageWriter::write(next, package_, true, notices_);
    }
    return recorder.calls();
  }

  test::TemporaryDirectory dir_;
  const fs::path package_ = dir_.path() / "Meeting.quillvane";
  std::map<std::string, std::string> previous_;
  std::ostringstream notices_;
};

TEST_P(PackageDurability, FilesAreSyncedBeforeTheirRenameAndTheSwapIsSyncedLast) {
  const std::vector<FileCall> calls = save(std::nullopt);
  SCOPED_TRACE(::testing::PrintToString(described(calls)));
  std::map<fs::path, std::size_t> lastWrite, lastSync, lastRenameInto, lastDirectorySync;
  std::optional<std::size_t> swap;
  for (std::size_t i = 0; i < calls.size(); ++i) {
    const FileCall& call = calls[i];
    if (call.kind == Kind::write) lastWrite[call.path] = i;
    if (call.kind == Kind::fsyncFile) lastSync[call.path] = i;
    if (call.kind == Kind::fsyncDirectory) lastDirectorySync[call.path] = i;
    if (!isRename(call)) continue;
    if (call.target == package_) {
      swap = i;
      // The staged package directory was synced after its last member arrived.
      ASSERT_TRUE(lastDirectorySync.contains(call.path)) << "staged directory never synced";
      EXPECT_GT(lastDirectorySync[call.path], lastRenameInto[call.path]) << "staged directory synced too early";
    } else if (lastWrite.contains(call.path)) {
      // A member file: written, synced after its last write, then renamed.
      ASSERT_TRUE(lastSync.contains(call.path)) << call.describe() << " of a file never synced";
      EXPECT_GT(lastSync[call.path], lastWrite[call.path]) << call.describe() << " before its sync";
      lastRenameInto[call.target.parent_path()] = i;
    }
  }
  ASSERT_TRUE(swap) << "the package never took its name";
  ASSERT_EQ(calls.back().kind, Kind::fsyncDirectory) << "the swap was never made durable";
  EXPECT_EQ(calls.back().path, dir_.path());
  EXPECT_GT(calls.size() - 1, *swap);
  EXPECT_EQ(fs::directory_iterator(dir_.path())->path(), package_);
}

TEST_P(PackageDurability, EveryFailingStepLeavesThePreviousPackageIntact) {
  const std::size_t steps = save(std::nullopt).size();
  ASSERT_GT(steps, 10u);
  for (std::size_t step = 0; step < steps; ++step) {
    fs::remove_all(package_);
    SetUp();
    const std::vector<FileCall> calls = save(step);
    ASSERT_GT(calls.size(), step);
    SCOPED_TRACE("failing " + calls[step].describe() + " (step " + std::to_string(step) + ")");
    const auto tree = treeOf(package_);
    ASSERT_TRUE(tree == previous_) << "package now " << summary(tree) << ", was " << summary(previous_);
    // Nothing else is left beside the package.
    ASSERT_EQ(treeOf(dir_.path()).size(), previous_.empty() ? 0u : previous_.size() + 1);
  }
}

INSTANTIATE_TEST_SUITE_P(Saves, PackageDurability,
                         ::testing::Values(SaveCase{"OverAPackageByExchange", true, 0},
                                           SaveCase{"OverAPackageInTwoSteps", true, EINVAL},
                                           SaveCase{"AsANewPackage", false, 0},
                                           SaveCase{"AsANewPackageWithoutRenameat2", false, EINVAL}),
                         quillvane::test::NameOfCase());

}  // namespace
}  // namespace quillvane::app
