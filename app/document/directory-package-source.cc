/*
 * Lists a package directory once, on construction, and later reads files by name from that list. A
 * requested name must equal a listed one before a path is built from it, so a name with a
 * directory separator finds nothing. Files added after construction are not seen.
 */
#include "app/document/directory-package-source.h"

#include <fstream>
#include <system_error>

#include "app/document/document-error.h"

namespace quillvane::app {

DirectoryPackageSource::DirectoryPackageSource(std::filesystem::path package) : package_(std::move(package)) {
  std::error_code error;
  const auto status = std::filesystem::status(package_, error);
  if (!std::filesystem::exists(status)) {
    throw DocumentError(DocumentError::Code::fileReadNoSuchFile, "No document at " + package_.string());
  }
  if (!std::filesystem::is_directory(status)) return;
  std::filesystem::directory_iterator entries(package_, error);
  if (error) {
    throw DocumentError(DocumentError::Code::fileReadUnknown,
                        "Cannot list " + package_.string() + ": " + error.message());
  }
  for (const auto& entry : entries) {
    // is_regular_file follows links, so a link to a regular file passes it and only the second
    // test keeps it out.
    if (entry.is_regular_file(error) && !entry.is_symlink(error)) {
      members_.insert(entry.path().filename().string());
    }
  }
}

std::optional<std::string> DirectoryPackageSource::member(std::string_view name) const {
  const auto it = members_.find(name);
  if (it == members_.end()) return std::nullopt;
  const auto path = package_ / *it;
  std::ifstream file(path, std::ios::binary | std::ios::ate);
  // The file is opened at its end, so tellg gives the size; -1 stands for a failed open. An empty
  // file yields an empty string, not nullopt.
  const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
  std::string bytes(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
  if (size < 0 || !file.seekg(0) || !file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) {
    throw DocumentError(DocumentError::Code::fileReadUnknown, "Cannot read " + path.string());
  }
  return bytes;
}

}  // namespace quillvane::app
