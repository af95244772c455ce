// Read access to the user's persistent settings, so that document logic can be tested with
// chosen values. Each caller applies its own default when a key is absent.
#pragma once

#include <optional>
#include <string_view>

namespace quillvane::app {

class SettingsReader {
 public:
  virtual ~SettingsReader() = default;
  // Nothing when the key is absent or its value is not a boolean. Callable from any thread.
  virtual std::optional<bool> boolValue(std::string_view key) const = 0;
};

}  // namespace quillvane::app
