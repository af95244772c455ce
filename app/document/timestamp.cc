/*
 * Reads the system clock as fractional Unix seconds and shifts them to the 2001 epoch.
 */
#include "app/document/timestamp.h"

#include <chrono>

namespace quillvane::app {

Timestamp currentTimestamp() {
  const auto sinceUnixEpoch = std::chrono::system_clock::now().time_since_epoch();
  return fromUnixSeconds(std::chrono::duration<double>(sinceUnixEpoch).count());
}

}  // namespace quillvane::app
