// A package on disk: a directory whose members are the regular files directly inside it.
// Symbolic links and subdirectories are not members, so a name in the package's data can
// never reach a file outside the package.
#pragma once

#include <filesystem>
#include <set>
#include <string>

#include "app/document/package-source.h"

namespace quillvane::app {

class DirectoryPackageSource : public PackageSource {
 public:
  // Throws DocumentError (fileReadNoSuchFile) when nothing exists at `package`. A regular
  // file there is a package without members.
  explicit DirectoryPackageSource(std::filesystem::path package);

  bool hasMembers() const override { return !members_.empty(); }
  // Throws DocumentError (fileReadUnknown) when a member exists but cannot be read.
  std::optional<std::string> member(std::string_view name) const override;

 private:
  std::filesystem::path package_;
  std::set<std::string, std::less<>> members_;
};

}  // namespace quillvane::app
