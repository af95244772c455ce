/*
 * Finds the documents directory by trying the XDG configuration file first, then a fixed name
 * under the home directory, then the current directory.
 */
#include "app/capture/user-directories.h"

#include <cstdlib>
#include <fstream>
#include <string>

namespace quillvane::app {
namespace {

// An unset variable and an empty one both give an empty path, so callers test only empty().
std::filesystem::path environmentPath(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? std::filesystem::path(value) : std::filesystem::path();
}

// The value of XDG_DOCUMENTS_DIR="$HOME/..." with $HOME expanded; empty when absent.
std::filesystem::path documentsEntry(const std::filesystem::path& file, const std::filesystem::path& home) {
  std::ifstream in(file);
  std::string line;
  const std::string key = "XDG_DOCUMENTS_DIR=";
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The slash is dropped with the prefix, since joining an absolute path would discard home:
    // "$HOME/Texts" loses 6 characters and gives home / "Texts".
    if (value.rfind("$HOME", 0) == 0) return home / value.substr(value.size() > 5 && value[5] == '/' ? 6 : 5);
    // Other relative values are passed over and the scan goes on, so the first usable entry wins.
    if (!value.empty() && value.front() == '/') return value;
  }
  return {};
}

}  // namespace

std::filesystem::path userDocumentsDirectory() {
  const std::filesystem::path home = environmentPath("HOME");
  std::filesystem::path config = environmentPath("XDG_CONFIG_HOME");
  if (config.empty() && !home.empty()) config = home / ".config";
  if (!config.empty()) {
    std::filesystem::path entry = documentsEntry(config / "user-dirs.dirs", home);
    if (!entry.empty()) return entry;
  }
  return home.empty() ? std::filesystem::current_path() : home / "Documents";
}

}  // namespace quillvane::app
