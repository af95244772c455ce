/*
 * Reads two 32-bit values from the system's random device and closes it before checking the count,
 * so that a short read leaves no open handle.
 */
#include "core/random-device.h"

#include <cstdio>
#include <stdexcept>

namespace quillvane {

uint64_t random_u64_from_urandom() {
  FILE* device = std::fopen("/dev/urandom", "rb");
  if (device == nullptr) throw std::runtime_error("Failed to open /dev/urandom");
  uint32_t draws[2];
  const size_t read = std::fread(draws, sizeof draws[0], 2, device);
  std::fclose(device);
  if (read != 2) throw std::runtime_error("Failed to read /dev/urandom");
  return static_cast<uint64_t>(draws[0]) << 32 | draws[1];
}

}  // namespace quillvane
