/*
 * Chooses where recovery copies live, names new ones and finds those left on disk. It keeps no
 * list of its own: whatever packages are in the directory count as leftovers.
 */
#include "app/shell/recovery-store.h"

#include <QDir>
#include <QUuid>
#include <algorithm>
#include <cstdlib>
#include <system_error>

#include "app/document/app-identifiers.h"

namespace quillvane::app {

RecoveryStore::RecoveryStore() {
  // An empty variable counts as unset and falls back to the home directory.
  const char* state = std::getenv("XDG_STATE_HOME");
  std::filesystem::path base = (state && *state)
                                   ? std::filesystem::path(state)
                                   : std::filesystem::path(QDir::homePath().toStdString()) / ".local/state";
  directory_ = base / "quillvane" / "recovery";
}

std::filesystem::path RecoveryStore::newCopyPath() const {
  // A random name lets several windows write copies without agreeing on names. Only the path is
  // made here; nothing is created on disk.
  const std::string name = QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString();
  return directory_ / (name + kPackageExtension);
}

std::vector<std::filesystem::path> RecoveryStore::leftovers() const {
  std::vector<std::filesystem::path> copies;
  std::error_code error;
  // With the error code, a directory that does not exist yet gives an empty list instead of an
  // exception.
  for (const auto& entry : std::filesystem::directory_iterator(directory_, error)) {
    // A package without its transcript.json is passed over, so it is not offered.
    if (entry.is_directory() && entry.path().extension() == kPackageExtension &&
        std::filesystem::exists(entry.path() / "transcript.json")) {
      copies.push_back(entry.path());
    }
  }
  std::sort(copies.begin(), copies.end(), [](const auto& a, const auto& b) {
    std::error_code ignored;
    // If a time cannot be read, the call returns the earliest possible value, so that copy sorts
    // first.
    return std::filesystem::last_write_time(a, ignored) < std::filesystem::last_write_time(b, ignored);
  });
  return copies;
}

void RecoveryStore::remove(const std::filesystem::path& copy) {
  // Errors are swallowed, so the caller cannot tell whether the copy is really gone.
  std::error_code ignored;
  std::filesystem::remove_all(copy, ignored);
}

}  // namespace quillvane::app
