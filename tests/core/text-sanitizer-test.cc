/*
 * Runs byte strings through sanitize_text and compares the whole result. Complete multi-byte UTF-8
 * sequences come back unchanged, while a byte that belongs to none becomes a single '?', so the
 * length in bytes stays the same. A null pointer gives an empty string.
 */
#include "core/text-sanitizer.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct Case {
  const char* name;
  std::string in;
  std::string out;
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class TextSanitizer : public ::testing::TestWithParam<Case> {};

TEST_P(TextSanitizer, KeepsWholeSequencesAndMarksEveryOtherByte) {
  EXPECT_EQ(quillvane::sanitize_text(GetParam().in.c_str()), GetParam().out);
}

// In broken_then_whole, E2 lacks a continuation byte and becomes '?', 28 stays as '(' and C3 A9
// passes whole. Literals are split before a letter such as B because it is also a hex digit and
// would be read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Bytes, TextSanitizer,
    ::testing::Values(Case{"ascii", "plain text.", "plain text."}, Case{"empty", "", ""},
                      Case{"two_byte",
                           "A\xC3\xA9"
                           "B",
                           "A\xC3\xA9"
                           "B"},
                      Case{"three_and_four_byte", "\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
                      Case{"lead_without_continuation",
                           "A\xC3"
                           "B",
                           "A?B"},
                      Case{"lone_continuation", "\x80", "?"}, Case{"four_byte_cut_short", "\xF0\x9F\x98", "???"},
                      Case{"cut_short_then_ascii",
                           "\xE2\x82"
                           "x",
                           "??x"},
                      Case{"invalid_leads",
                           "\xF8\xFF"
                           "a",
                           "??a"},
                      // Only the structure is judged: overlong forms and surrogates pass.
                      Case{"overlong_and_surrogate", "\xC0\x80\xED\xA0\x80", "\xC0\x80\xED\xA0\x80"},
                      Case{"broken_then_whole", "\xE2\x28\xC3\xA9", "?(\xC3\xA9"}),
    [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

TEST(TextSanitizerNull, GivesEmptyText) { EXPECT_EQ(quillvane::sanitize_text(nullptr), ""); }

}  // namespace
