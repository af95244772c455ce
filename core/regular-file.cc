/*
 * Reads a whole file into memory after checking its type and size. Both checks use the descriptor
 * that is then read, not the path, so replacing the file at that path in between cannot change
 * what they apply to.
 */
#include "core/regular-file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace quillvane {
namespace {

// Owns the descriptor and closes it on every way out, including the throws below; copying is
// disabled because two owners would close it twice.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::vector<uint8_t> read_regular_file(const char* path, size_t max_size, const std::string& what) {
  const std::string named = what + " at " + path;
  // Non-blocking, so that opening a pipe returns at once; fstat then refuses it.
  const FileDescriptor file(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (file.get() < 0) throw std::runtime_error("Failed to open " + named + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(file.get(), &info) != 0) throw std::runtime_error("Failed to read " + named + ": " + std::strerror(errno));
  if (!S_ISREG(info.st_mode)) throw std::runtime_error("Refusing " + named + ": not a regular file");
  const auto size = static_cast<size_t>(info.st_size);
  if (size > max_size) {
    throw std::runtime_error("Refusing " + named + ": " + std::to_string(size) + " bytes, more than the " +
                             std::to_string(max_size) + " allowed");
  }
  std::vector<uint8_t> bytes(size);
  size_t done = 0;
  // A read may return fewer bytes than asked for, so the loop continues from `done`. Bytes added
  // to the file after fstat are not read, which keeps the result within max_size.
  while (done < size) {
    const ssize_t got = read(file.get(), bytes.data() + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) throw std::runtime_error("Failed to read " + named + ": " + std::strerror(errno));
    if (got == 0) break;  // the file shrank while it was read
    done += static_cast<size_t>(got);
  }
  // Drops the zero-filled tail left when the file ended early.
  bytes.resize(done);
  return bytes;
}

}  // namespace quillvane
