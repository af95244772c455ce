/*
 * Converts colours between their component bytes and "#" hexadecimal text, two digits per byte
 * with the high digit first. Parsing fills the components pair by pair and gives nothing at the
 * first bad digit.
 */
#include "app/document/rgba-color.h"

namespace quillvane::app {
namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads two[0] and two[1] unchecked, so the caller must pass two characters; the length test in
// fromString ensures that.
std::optional<std::uint8_t> hexByte(std::string_view two) {
  const int high = hexValue(two[0]);
  const int low = hexValue(two[1]);
  if (high < 0 || low < 0) return std::nullopt;
  return static_cast<std::uint8_t>(high * 16 + low);
}

}  // namespace

std::string RgbaColor::toString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text = "#";
  for (std::uint8_t component : {red, green, blue, alpha}) {
    text += kDigits[component >> 4];
    text += kDigits[component & 0x0F];
  }
  return text;
}

std::optional<RgbaColor> RgbaColor::fromString(std::string_view text) {
  if ((text.size() != 9 && text.size() != 7) || text[0] != '#') return std::nullopt;
  RgbaColor color;
  std::uint8_t* components[] = {&color.red, &color.green, &color.blue, &color.alpha};
  // Seven characters give (7 - 1) / 2 = 3 pairs, so alpha keeps its default of 255.
  const std::size_t count = (text.size() - 1) / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const auto value = hexByte(text.substr(1 + 2 * i, 2));
    if (!value) return std::nullopt;
    *components[i] = *value;
  }
  return color;
}

}  // namespace quillvane::app
