#ifndef QUILLVANE_RANDOM_DEVICE_H
#define QUILLVANE_RANDOM_DEVICE_H

#include <cstdint>

namespace quillvane {

// 64 random bits from "/dev/urandom": two 32-bit draws, the first as the high half.
// Raises std::runtime_error when the device cannot be read.
uint64_t random_u64_from_urandom();

}  // namespace quillvane

#endif  // QUILLVANE_RANDOM_DEVICE_H
