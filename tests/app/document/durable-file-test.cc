/*
 * Checks that DurableFile replaces a file only when a write is committed, and that a failure
 * arrives as a DocumentError.
 */
#include "app/document/durable-file.h"

#include <gtest/gtest.h>

#include "app/document/document-error.h"
#include "tests/app/document/document-test-support.h"

namespace quillvane::app {
namespace {

TEST(DurableFile, ReplacesTheDestinationOnlyOnCommit) {
  test::TemporaryDirectory dir;
  const auto destination = dir.path() / "notes.txt";
  DurableFile::writeAtomically(destination, "first");
  {
    DurableFile file(destination);
    file.write("second, unfinished");
    EXPECT_EQ(test::readFile(destination), "first");
  }  // abandoned: no commit
  EXPECT_EQ(test::readFile(destination), "first");
  DurableFile::writeAtomically(destination, "third");
  EXPECT_EQ(test::readFile(destination), "third");
  // A single entry shows that the abandoned write also removed its temporary file instead of
  // leaving it beside the destination.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(DurableFile, FailsCleanlyWhereNothingCanBeWritten) {
  test::TemporaryDirectory dir;
  try {
    DurableFile::writeAtomically(dir.path() / "no-such-dir" / "file", "x");
    FAIL() << "written";
  } catch (const DocumentError& error) {
    EXPECT_EQ(error.code(), DocumentError::Code::fileWriteUnknown);
    // The message must contain the path, so that whoever reads it can tell which location failed.
    EXPECT_NE(std::string(error.what()).find("no-such-dir"), std::string::npos);
  }
}

}  // namespace
}  // namespace quillvane::app
