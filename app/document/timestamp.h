// Points in time of the document model: seconds since 2001-01-01 00:00:00 UTC.
#pragma once

namespace quillvane::app {

using Timestamp = double;

// Seconds between the Unix epoch and the Timestamp epoch (2001-01-01 UTC).
inline constexpr double kUnixEpochOffset = 978307200.0;

// The current wall-clock time.
Timestamp currentTimestamp();

inline double toUnixSeconds(Timestamp t) { return t + kUnixEpochOffset; }
inline Timestamp fromUnixSeconds(double unixSeconds) { return unixSeconds - kUnixEpochOffset; }

}  // namespace quillvane::app
