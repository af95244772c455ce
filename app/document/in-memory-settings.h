// Settings held in memory (tests, and documents created before the real settings exist).
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "app/document/settings-reader.h"

namespace quillvane::app {

class InMemorySettings : public SettingsReader {
 public:
  std::optional<bool> boolValue(std::string_view key) const override;
  void setBool(const std::string& key, bool value);
  void remove(const std::string& key);

 private:
  mutable std::mutex mutex_;
  std::map<std::string, bool, std::less<>> values_;
};

}  // namespace quillvane::app
