/*
 * Gives callers one stream whatever the destination, and settles in the constructor how commit()
 * will finish. Standard output goes through the descriptor buffer, a regular file through the same
 * buffer into a temporary file, and a special file into memory. `path_` and `temporary_` record
 * which case applies, and an object destroyed without a commit removes its temporary file.
 */
#include "transcript-output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "stop-signal.h"

namespace quillvane_cli {
namespace {

namespace fs = std::filesystem;

// Writes all of `bytes`; the errno of a failure, else 0.
int writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t written = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    // A write of zero bytes is reported as EIO, since retrying it could loop forever.
    if (written <= 0) return written < 0 ? errno : EIO;
    done += static_cast<size_t>(written);
  }
  return 0;
}

}  // namespace

TranscriptOutput::TranscriptOutput() : buffer_(STDOUT_FILENO), stream_(std::make_unique<std::ostream>(&buffer_)) {}

TranscriptOutput::TranscriptOutput(std::string path) : path_(std::move(path)) {
  fs::path target = *path_;
  struct stat status {};
  // A link is followed, so that the file it names is the one replaced.
  if (::lstat(target.c_str(), &status) == 0 && S_ISLNK(status.st_mode)) {
    std::error_code error;
    target = fs::weakly_canonical(target, error);
    if (error) fail(error.value());
  }
  if (::stat(target.c_str(), &status) == 0 && !S_ISREG(status.st_mode)) {
    if (S_ISDIR(status.st_mode)) fail(EISDIR);
    // Held in memory because opening a named pipe for writing can block until it has a reader.
    stream_ = std::make_unique<std::ostream>(held_.rdbuf());
    return;
  }
  const fs::path directory = target.has_parent_path() ? target.parent_path() : fs::path(".");
  // Placed in the target's own directory because rename() cannot cross file systems. For
  // out/talk.srt this is out/.talk.srt.tmp-XXXXXX, and mkostemp fills in the X's in place.
  temporary_ = (directory / ("." + target.filename().string() + ".tmp-XXXXXX")).string();
  fd_ = ::mkostemp(temporary_.data(), O_CLOEXEC);
  if (fd_ < 0) {
    temporary_.clear();
    fail(errno);
  }
  setFileToRemoveOnAbort(temporary_);
  // An existing file keeps its permissions; a new one gets the usual ones.
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0) {
    ::fchmod(fd_, existing.st_mode & 07777);
  } else {
    // The mask can be read only by setting it, so it is put back at once. A mask of 022 gives
    // 0644, where mkostemp alone would leave 0600.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd_, 0666 & ~mask);
  }
  // The resolved name, so that commit() replaces the file a link points to and not the link.
  path_ = target.string();
  buffer_.setDescriptor(fd_);
  stream_ = std::make_unique<std::ostream>(&buffer_);
}

TranscriptOutput::~TranscriptOutput() {
  if (fd_ >= 0) ::close(fd_);
  // Empty after a successful commit, so the finished file is left alone.
  if (!temporary_.empty()) {
    setFileToRemoveOnAbort("");
    ::unlink(temporary_.c_str());
  }
}

void TranscriptOutput::fail(int error) const {
  throw OutputError("cannot write " + (path_ ? *path_ : std::string("to standard output")) + ": " +
                    std::strerror(error));
}

void TranscriptOutput::commit() {
  if (!path_) {
    stream_->flush();
    // The buffer keeps the errno of a failed write, which the stream itself does not carry.
    if (buffer_.error() != 0) fail(buffer_.error());
    return;
  }
  if (temporary_.empty()) {
    commitToSpecialFile();
  } else {
    commitFile();
  }
}

void TranscriptOutput::commitFile() {
  stream_->flush();
  if (buffer_.error() != 0) fail(buffer_.error());
  // On disk before the rename, so that a crash does not leave the final name on missing data.
  if (::fsync(fd_) != 0) fail(errno);
  const int closed = ::close(fd_);
  // Reset even if close() failed, so the destructor does not close the number again.
  fd_ = -1;
  if (closed != 0) fail(errno);
  if (::rename(temporary_.c_str(), path_->c_str()) != 0) fail(errno);
  setFileToRemoveOnAbort("");
  temporary_.clear();
}

void TranscriptOutput::commitToSpecialFile() {
  int fd = -1;
  do {
    // Signal handlers are installed without SA_RESTART, so a signal can interrupt a blocking open,
    // which is then tried again.
    fd = ::open(path_->c_str(), O_WRONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) fail(errno);
  const int error = writeAll(fd, held_.str());
  const int closed = ::close(fd);
  // Checked only after the close, so a failed write does not leak the descriptor; its error is
  // reported ahead of one from close().
  if (error != 0) fail(error);
  if (closed != 0) fail(errno);
}

}  // namespace quillvane_cli
