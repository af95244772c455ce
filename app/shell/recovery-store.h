// Crash safety: while recording, a window writes a recovery copy of its document into the
// XDG state directory ($XDG_STATE_HOME/quillvane/recovery, default ~/.local/state/...).
// The copy is removed when the document is saved or closed normally; copies left behind by
// a crash are offered at the next start.
#pragma once

#include <QString>
#include <filesystem>
#include <vector>

namespace quillvane::app {

class RecoveryStore {
 public:
  // The default directory from the environment.
  RecoveryStore();
  explicit RecoveryStore(std::filesystem::path directory) : directory_(std::move(directory)) {}

  const std::filesystem::path& directory() const { return directory_; }
  // A new, unique package location for one window's copy.
  std::filesystem::path newCopyPath() const;
  // Copies left behind (packages in the directory), oldest first.
  std::vector<std::filesystem::path> leftovers() const;
  static void remove(const std::filesystem::path& copy);

 private:
  std::filesystem::path directory_;
};

}  // namespace quillvane::app
