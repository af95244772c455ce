#include "bundle-locator.h"

#include <dlfcn.h>

#include <system_error>

#include "binding-types.h"

// Paths from the library directory to the prefix and to the package's data directory,
// relative so that an installed tree can be moved.
#ifndef QUILLVANE_VOICE_LIBDIR_TO_PREFIX
#define QUILLVANE_VOICE_LIBDIR_TO_PREFIX ".."
#endif
#ifndef QUILLVANE_VOICE_LIBDIR_TO_DATA
#define QUILLVANE_VOICE_LIBDIR_TO_DATA "../share/quillvane"
#endif

namespace QuillvaneVoice {
namespace {

bool isDirectory(const std::filesystem::path& path) {
  std::error_code error;
  return !path.empty() && std::filesystem::is_directory(path, error);
}

std::filesystem::path normal(const std::filesystem::path& path) {
  std::error_code error;
  const std::filesystem::path clean = std::filesystem::weakly_canonical(path, error);
  return error ? path.lexically_normal() : clean;
}

std::filesystem::path libraryDirectory() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&libraryPrefix), &info) == 0 || info.dli_fname == nullptr) return {};
  return normal(info.dli_fname).parent_path();
}

// The installation prefix that holds a library directory (empty for an empty directory).
std::filesystem::path prefixOf(const std::filesystem::path& directory) {
  return directory.empty() ? directory : normal(directory / QUILLVANE_VOICE_LIBDIR_TO_PREFIX);
}

}  // namespace

std::filesystem::path executableDirectory() {
  std::error_code error;
  const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : exe.parent_path();
}

std::filesystem::path libraryPrefix() { return prefixOf(libraryDirectory()); }

std::filesystem::path locateFrameworkBundle() {
  const std::filesystem::path exeDirectory = executableDirectory();
  if (!exeDirectory.empty() && isDirectory(exeDirectory / bundleIdentifier)) return exeDirectory / bundleIdentifier;
  const std::filesystem::path directory = libraryDirectory();
  if (!directory.empty()) {
    std::filesystem::path data = normal(directory / QUILLVANE_VOICE_LIBDIR_TO_DATA);
    if (isDirectory(data)) return data;
  }
  return prefixOf(directory);
}

}  // namespace QuillvaneVoice
