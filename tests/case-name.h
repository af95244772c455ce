// Names for the cases of parameterised tests, so that CTest lists stable, readable names
// (Suite/Test.Behaviour/CaseName) instead of indices or printed bytes.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>

namespace quillvane::test {

// `text` as a test-name part: letters, digits and '_' stay, blanks and the separators - . : , /
// become '_', any other byte is written as xHH, and the empty text is "Empty".
inline std::string caseName(std::string_view text) {
  if (text.empty()) return "Empty";
  std::string name;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || c == '_') {
      name += c;
    } else if (c == ' ' || c == '\t' || c == '-' || c == '.' || c == ':' || c == ',' || c == '/') {
      name += '_';
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "x%02X", byte);
      name += hex;
    }
  }
  return name;
}

// A number as a test-name part: "Minus" for the sign, '_' for the point, "NaN" and "Inf".
inline std::string numberName(double value) {
  if (value != value) return "NaN";
  std::string name = value < 0 ? "Minus" : "";
  if (value < 0) value = -value;
  if (value > 1e308) return name + "Inf";
  char text[32];
  std::snprintf(text, sizeof text, "%g", value);
  return name + caseName(text);
}

// Name generator for case structs that carry their own `name`.
struct NameOfCase {
  template <class Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    return caseName(info.param.name);
  }
};

// Name generator for tables of plain texts: the text itself.
struct NameOfText {
  template <class Text>
  std::string operator()(const ::testing::TestParamInfo<Text>& info) const {
    return caseName(info.param);
  }
};

}  // namespace quillvane::test
