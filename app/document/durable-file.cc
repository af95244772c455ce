/*
 * Bytes collect in a temporary file in the destination's directory, and a rename then puts them
 * under the final name. The constructor opens that file, write may run repeatedly, and commit
 * comes last because it closes the descriptor. The destructor uses fd_ and temporary_ to tell what
 * is left to clean up.
 */
#include "app/document/durable-file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <system_error>

#include "app/document/document-error.h"

namespace quillvane::app {

void DurableFile::writeFailure(const std::string& what, const std::filesystem::path& path, int error) {
  throw DocumentError(DocumentError::Code::fileWriteUnknown, what + " " + path.string() + ": " + std::strerror(error));
}

std::filesystem::path DurableFile::directoryOf(const std::filesystem::path& path) {
  const auto parent = path.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::filesystem::path DurableFile::uniqueSibling(const std::filesystem::path& destination, std::string_view tag) {
  static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device device;
  // The bounds are inclusive: 37 array elements with the terminating NUL give indexes 0 to 35.
  std::uniform_int_distribution<int> pick(0, sizeof(kLetters) - 2);
  while (true) {
    std::string name = "." + destination.filename().string() + std::string(tag);
    for (std::size_t i = 0; i < kUniqueSuffixLength; ++i) name += kLetters[pick(device)];
    auto candidate = directoryOf(destination) / name;
    std::error_code error;
    // symlink_status does not follow links, so a dangling symlink also counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, error))) return candidate;
  }
}

DurableFile::DurableFile(std::filesystem::path destination) : destination_(std::move(destination)) {
  for (int attempt = 0; fd_ < 0; ++attempt) {
    temporary_ = uniqueSibling(destination_, ".tmp-");
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // The name may be taken between the check and the open; O_EXCL then yields EEXIST and a new
    // name is tried.
    if (fd_ < 0 && (errno != EEXIST || attempt > 100)) {
      writeFailure("Cannot create a temporary file for", destination_, errno);
    }
  }
}

DurableFile::~DurableFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

void DurableFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      writeFailure("Cannot write", destination_, errno);
    }
    // A write may be partial: if 4 of 10 bytes went out, the loop continues with the other 6.
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

void DurableFile::commit() {
  // Flushing precedes the rename, or a crash could leave the destination name on incomplete data.
  if (::fsync(fd_) != 0) writeFailure("Cannot flush", destination_, errno);
  const int closed = ::close(fd_);
  // Cleared before the check so that the destructor won't close the descriptor again.
  fd_ = -1;
  if (closed != 0) writeFailure("Cannot close", destination_, errno);
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    writeFailure("Cannot replace", destination_, errno);
  }
  // The temporary name is gone, so the destructor must not unlink it.
  temporary_.clear();
  syncDirectory(directoryOf(destination_));
}

void DurableFile::writeAtomically(const std::filesystem::path& destination, std::string_view bytes) {
  DurableFile file(destination);
  file.write(bytes);
  file.commit();
}

void DurableFile::syncDirectory(const std::filesystem::path& directory) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) writeFailure("Cannot open directory", directory, errno);
  const int result = ::fsync(fd);
  // Saved now because close may overwrite errno.
  const int error = errno;
  ::close(fd);
  // EINVAL means this directory's file system does not support fsync on it, which is tolerated.
  if (result != 0 && error != EINVAL) writeFailure("Cannot flush directory", directory, error);
}

}  // namespace quillvane::app
