// A package held in memory (tests, fuzzing).
#pragma once

#include <map>
#include <string>

#include "app/document/package-source.h"

namespace quillvane::app {

// Serves members from a map filled at construction and returns copies of their bytes. A member
// with empty bytes still counts as present. std::less<> lets find() take a string_view without
// building a string.
class MemoryPackageSource : public PackageSource {
 public:
  explicit MemoryPackageSource(std::map<std::string, std::string, std::less<>> members)
      : members_(std::move(members)) {}

  bool hasMembers() const override { return !members_.empty(); }
  std::optional<std::string> member(std::string_view name) const override {
    const auto it = members_.find(name);
    if (it == members_.end()) return std::nullopt;
    return it->second;
  }

 private:
  std::map<std::string, std::string, std::less<>> members_;
};

}  // namespace quillvane::app
