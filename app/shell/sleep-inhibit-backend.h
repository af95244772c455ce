// The platform's sleep inhibitor, as sleep prevention uses it.
#pragma once

#include <cstdint>
#include <string>

namespace quillvane::app {

class SleepInhibitBackend {
 public:
  virtual ~SleepInhibitBackend() = default;
  // Takes an inhibitor named with `reason`; returns 0 and an id, or a non-zero error code.
  virtual int inhibit(const std::string& reason, std::uint64_t& id) = 0;
  virtual void release(std::uint64_t id) = 0;
};

}  // namespace quillvane::app
