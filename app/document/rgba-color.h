// An sRGB colour with alpha, 8 bits per component; written as "#RRGGBBAA".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillvane::app {

struct RgbaColor {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  std::uint8_t alpha = 255;

  bool operator==(const RgbaColor&) const = default;

  // "#RRGGBBAA" in upper-case hexadecimal.
  std::string toString() const;
  // Accepts "#RRGGBBAA" and "#RRGGBB" (opaque), either case; nothing else.
  static std::optional<RgbaColor> fromString(std::string_view text);
};

}  // namespace quillvane::app
