// Writing files so that a crash or a failed write never leaves a half-written destination:
// the bytes go to a temporary file beside it, are flushed to disk, and the file is then
// renamed over the destination.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace quillvane::app {

class DurableFile {
 public:
  // Creates a new temporary file in the destination's directory. Failures throw
  // DocumentError (fileWriteUnknown), as do the operations below.
  explicit DurableFile(std::filesystem::path destination);
  ~DurableFile();
  DurableFile(const DurableFile&) = delete;
  DurableFile& operator=(const DurableFile&) = delete;

  void write(std::string_view bytes);
  // Flushes the file to disk and renames it over the destination. Without a commit the
  // temporary file is removed on destruction and the destination is untouched.
  void commit();

  static void writeAtomically(const std::filesystem::path& destination, std::string_view bytes);
  // Makes a directory's entries (new names, renames) durable.
  static void syncDirectory(const std::filesystem::path& directory);
  // A name beside `destination` that is not taken: "." + its name + tag +
  // kUniqueSuffixLength random letters.
  static std::filesystem::path uniqueSibling(const std::filesystem::path& destination, std::string_view tag);
  static constexpr std::size_t kUniqueSuffixLength = 10;
  // The directory that holds `path`: its parent, or "." for a bare name.
  static std::filesystem::path directoryOf(const std::filesystem::path& path);
  // Throws DocumentError (fileWriteUnknown): "<what> <path>: <description of `error`>".
  [[noreturn]] static void writeFailure(const std::string& what, const std::filesystem::path& path, int error);

 private:
  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  int fd_ = -1;
};

}  // namespace quillvane::app
