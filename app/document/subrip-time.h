// Caption times in SubRip form, shared by the document's caption export and the
// command-line tool. Header-only and free of Qt, so that the tool can use it in builds
// without the application.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>

namespace quillvane::app {

// Seconds rounded to the nearest whole millisecond (halves away from zero), as JSON times
// are written; negative and NaN times count as 0, huge ones saturate.
inline std::int64_t roundedMilliseconds(double seconds) {
  constexpr double kLargest = 1e15;  // about 31,000 years
  if (!(seconds > 0)) return 0;
  return std::llround(std::fmin(seconds, kLargest) * 1000.0);
}

// "HH:MM:SS,mmm" (hours grow past two digits), rounded to the millisecond. `separator`
// stands between seconds and milliseconds: ',' in SubRip, '.' in plain text.
inline std::string formatSubRipTime(double seconds, char separator = ',') {
  const std::int64_t total = roundedMilliseconds(seconds);
  char text[64];
  std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld%c%03lld", static_cast<long long>(total / 3600000),
                static_cast<long long>(total / 60000 % 60), static_cast<long long>(total / 1000 % 60), separator,
                static_cast<long long>(total % 1000));
  return text;
}

}  // namespace quillvane::app
