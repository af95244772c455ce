/*
 * Guards a map of boolean settings with one mutex, held for the whole of each read or change; a
 * missing key reads as nothing, not as false.
 */
#include "app/document/in-memory-settings.h"

namespace quillvane::app {

std::optional<bool> InMemorySettings::boolValue(std::string_view key) const {
  std::lock_guard lock(mutex_);
  const auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

void InMemorySettings::setBool(const std::string& key, bool value) {
  std::lock_guard lock(mutex_);
  values_[key] = value;
}

void InMemorySettings::remove(const std::string& key) {
  std::lock_guard lock(mutex_);
  values_.erase(key);
}

}  // namespace quillvane::app
