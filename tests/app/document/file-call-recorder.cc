/*
 * Wraps four C library functions and keeps a numbered log of the calls that touch one directory. A
 * wrapper works out the path, hands it to record, and then either sets errno and returns -1 or
 * goes on to the real function. The recorder object holds no data of its own: it switches on and
 * configures one process-wide State, because the wrappers are plain C functions with no object to
 * reach. Failures must be set up after the recorder is constructed, since construction clears
 * them.
 */
#include "tests/app/document/file-call-recorder.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace quillvane::app::test {
namespace {

// The mutex guards the other members, as wrapped calls can come from different threads. The size
// of calls doubles as the index of the next recorded call.
struct State {
  std::mutex mutex;
  bool active = false;
  std::string root;  // with a trailing '/'
  std::vector<FileCall> calls;
  std::optional<std::size_t> failIndex;
  int failError = 0;
  int renameat2Error = 0;
};

State& state() {
  static State s;
  return s;
}

std::string absolute(const char* path) {
  std::error_code error;
  return std::filesystem::absolute(path, error).lexically_normal().string();
}

// readlink adds no terminating zero, hence the explicit length. A pipe or socket yields a name
// that is not under the root, and so does the empty string returned on failure, so calls on them
// run unrecorded.
std::string pathOfDescriptor(int fd) {
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char target[4096];
  const ssize_t length = ::readlink(link, target, sizeof target - 1);
  return length < 0 ? std::string() : std::string(target, static_cast<std::size_t>(length));
}

// The root itself counts: its own fsync makes the package's new name durable.
bool underRoot(const State& s, const std::string& path) { return (path + "/").compare(0, s.root.size(), s.root) == 0; }

// Records the call when it concerns the root; returns the error it must fail with, or 0.
int record(FileCall call) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (!s.active || !underRoot(s, call.path.string())) return 0;
  // Refused before it is numbered, so it takes no index and failCall counts only recorded calls.
  if (call.kind == FileCall::Kind::renameat2 && s.renameat2Error != 0) return s.renameat2Error;
  // The size before the push is this call's index: after failCall(2, EIO), the call that finds two
  // entries fails and is logged, and later ones run normally. An empty failIndex equals no size.
  call.failed = s.failIndex == s.calls.size();
  s.calls.push_back(call);
  return call.failed ? s.failError : 0;
}

}  // namespace

std::string FileCall::describe() const {
  switch (kind) {
    case Kind::write:
      return "write " + path.filename().string();
    case Kind::fsyncFile:
      return "fsync " + path.filename().string();
    case Kind::fsyncDirectory:
      return "fsync directory " + path.filename().string();
    case Kind::rename:
      return "rename " + path.filename().string() + " to " + target.filename().string();
    case Kind::renameat2:
      return "renameat2 " + path.filename().string() + " to " + target.filename().string() + " flags " +
             std::to_string(flags);
  }
  return "?";
}

void PrintTo(const FileCall& call, std::ostream* out) { *out << call.describe(); }

void PrintTo(FileCall::Kind kind, std::ostream* out) {
  // Indexed by the enum's value, so the order must match the declaration of Kind.
  static constexpr const char* kNames[] = {"write", "fsync of a file", "fsync of a directory", "rename", "renameat2"};
  *out << kNames[static_cast<int>(kind)];
}

FileCallRecorder::FileCallRecorder(const std::filesystem::path& root) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.active = true;
  // Paths read from /proc have symbolic links resolved, so the root is resolved too or they would
  // not match. The trailing slash keeps a root of /tmp/a from also matching /tmp/ab.
  s.root = std::filesystem::weakly_canonical(root).string() + "/";
  s.calls.clear();
  s.failIndex.reset();
  s.renameat2Error = 0;
}

FileCallRecorder::~FileCallRecorder() {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.active = false;
}

void FileCallRecorder::failCall(std::size_t index, int error) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.failIndex = index;
  s.failError = error;
}

void FileCallRecorder::refuseRenameat2(int error) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  s.renameat2Error = error;
}

std::vector<FileCall> FileCallRecorder::calls() const {
  State& s = state();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

}  // namespace quillvane::app::test

using namespace quillvane::app::test;

extern "C" {

ssize_t __real_write(int fd, const void* data, size_t size);
int __real_fsync(int fd);
int __real_rename(const char* from, const char* to);
int __real_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags);

// The check comes before the real call, so a write chosen to fail puts no bytes in the file.
ssize_t __wrap_write(int fd, const void* data, size_t size) {
  if (const int error = record({FileCall::Kind::write, pathOfDescriptor(fd)})) {
    errno = error;
    return -1;
  }
  return __real_write(fd, data, size);
}

int __wrap_fsync(int fd) {
  struct stat status {};
  // Only a descriptor is known here, so fstat decides between file and directory; if fstat itself
  // fails, the call counts as a file sync.
  const bool directory = ::fstat(fd, &status) == 0 && S_ISDIR(status.st_mode);
  const auto kind = directory ? FileCall::Kind::fsyncDirectory : FileCall::Kind::fsyncFile;
  if (const int error = record({kind, pathOfDescriptor(fd)})) {
    errno = error;
    return -1;
  }
  return __real_fsync(fd);
}

int __wrap_rename(const char* from, const char* to) {
  if (const int error = record({FileCall::Kind::rename, absolute(from), absolute(to)})) {
    errno = error;
    return -1;
  }
  return __real_rename(from, to);
}

// Paths relative to a directory descriptor other than AT_FDCWD are not recorded.
int __wrap_renameat2(int fromDirectory, const char* from, int toDirectory, const char* to, unsigned flags) {
  if (fromDirectory == AT_FDCWD && toDirectory == AT_FDCWD) {
    if (const int error = record({FileCall::Kind::renameat2, absolute(from), absolute(to), flags})) {
      errno = error;
      return -1;
    }
  }
  return __real_renameat2(fromDirectory, from, toDirectory, to, flags);
}

}  // extern "C"
