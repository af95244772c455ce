// Records, and fails on request, the calls that make a save durable: write, fsync, rename
// and renameat2. The test program is linked with --wrap for these functions, so every call
// made by the code under test passes through here; calls on paths outside the recorder's
// directory, and all calls while no recorder exists, go straight to the C library.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace quillvane::app::test {

struct FileCall {
  enum class Kind { write, fsyncFile, fsyncDirectory, rename, renameat2 };
  Kind kind;
  std::filesystem::path path{};    // the file written or synced, or the one renamed
  std::filesystem::path target{};  // the new name (renames only)
  unsigned flags = 0;              // renameat2's flags
  bool failed = false;             // failed by the recorder

  std::string describe() const;
};

void PrintTo(const FileCall& call, std::ostream* out);
void PrintTo(FileCall::Kind kind, std::ostream* out);

class FileCallRecorder {
 public:
  // Records the calls on paths under `root` until destroyed. Only one recorder at a time.
  explicit FileCallRecorder(const std::filesystem::path& root);
  ~FileCallRecorder();
  FileCallRecorder(const FileCallRecorder&) = delete;
  FileCallRecorder& operator=(const FileCallRecorder&) = delete;

  // The recorded call number `index` (from 0) fails with `error` instead of running.
  void failCall(std::size_t index, int error);
  // Every renameat2 under the root fails with `error` without being recorded, as on a file
  // system that does not have it (EINVAL).
  void refuseRenameat2(int error);

  std::vector<FileCall> calls() const;
};

}  // namespace quillvane::app::test
