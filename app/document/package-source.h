// The members of a document package, looked up by name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace quillvane::app {

class PackageSource {
 public:
  virtual ~PackageSource() = default;
  // False when the package has no members at all (or is not a directory).
  virtual bool hasMembers() const = 0;
  // The bytes of the member with exactly this name; nothing when there is none. Names are
  // never interpreted as paths.
  virtual std::optional<std::string> member(std::string_view name) const = 0;
};

}  // namespace quillvane::app
