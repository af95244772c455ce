/*
 * Checks the parsers that turn option text into booleans and numbers, and the ASCII lowercasing
 * next to them. Accepted text is compared by value; refused text must raise a std::runtime_error,
 * whose message is caught and compared. Boolean and null-input messages are compared whole, number
 * messages only up to the point where the conversion error begins.
 */
#include "core/string-parsers.h"

#include <gtest/gtest.h>

#include <limits>
#include <stdexcept>
#include <string>

#include "tests/case-name.h"

namespace quillvane {
namespace {

// Takes a plain function pointer, so the lambdas passed in cannot capture anything. A call that
// does not throw gives "", which no expected message equals, and an exception of another type
// escapes and fails the test.
std::string error_of(void (*call)(const char*), const char* text) {
  try {
    call(text);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "";
}

struct BoolCase {
  const char* text;
  bool value;
};

void PrintTo(const BoolCase& c, std::ostream* out) { *out << '\'' << c.text << '\''; }

class BoolFromStringAccepts : public testing::TestWithParam<BoolCase> {};

TEST_P(BoolFromStringAccepts, ExactWordsInAnyCase) { EXPECT_EQ(bool_from_string(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Words, BoolFromStringAccepts,
                         testing::Values(BoolCase{"true", true}, BoolCase{"TRUE", true}, BoolCase{"True", true},
                                         BoolCase{"1", true}, BoolCase{"false", false}, BoolCase{"FaLsE", false},
                                         BoolCase{"0", false}),
                         [](const auto& info) { return test::caseName(info.param.text); });

class BoolFromStringRejects : public testing::TestWithParam<const char*> {};

// The message must quote the text untouched: "Yes" is reported with its capital although matching
// ignores case, and " true" keeps its space.
TEST_P(BoolFromStringRejects, NamesTheValueAsWritten) {
  const std::string text = GetParam();
  EXPECT_EQ(error_of([](const char* t) { bool_from_string(t); }, GetParam()), "Invalid boolean string: '" + text + "'");
}

INSTANTIATE_TEST_SUITE_P(Others, BoolFromStringRejects, testing::Values("yes", "on", " true", "true ", "", "2", "Yes"),
                         test::NameOfText());

TEST(StringParsers, NullInputIsReportedByEveryParser) {
  EXPECT_EQ(error_of([](const char* t) { bool_from_string(t); }, nullptr), "Input is null");
  EXPECT_EQ(error_of([](const char* t) { float_from_string(t); }, nullptr), "Input is null");
  EXPECT_EQ(error_of([](const char* t) { int32_from_string(t); }, nullptr), "Input is null");
  EXPECT_EQ(error_of([](const char* t) { size_t_from_string(t); }, nullptr), "Input is null");
}

// Leading spaces are skipped and whatever follows the number is ignored, so "0.35abc" gives 0.35.
// A minus sign is accepted even for size_t, where "-1" wraps round to the largest value.
TEST(StringParsers, NumbersTakeTheLongestLeadingNumber) {
  EXPECT_FLOAT_EQ(float_from_string("0.35abc"), 0.35f);
  EXPECT_FLOAT_EQ(float_from_string("  0.7s"), 0.7f);
  EXPECT_FLOAT_EQ(float_from_string("-2e-1"), -0.2f);
  EXPECT_EQ(int32_from_string("-512x"), -512);
  EXPECT_EQ(int32_from_string("2147483647"), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(size_t_from_string("8192"), 8192u);
  EXPECT_EQ(size_t_from_string("-1"), std::numeric_limits<size_t>::max());
}

struct NumberErrorCase {
  const char* parser;
  const char* text;
  const char* prefix;
};

void PrintTo(const NumberErrorCase& c, std::ostream* out) { *out << c.parser << " '" << c.text << '\''; }

class NumberParsersReject : public testing::TestWithParam<NumberErrorCase> {};

// Only the start is compared, for example "Invalid int32_t string: 'x1': ", but the message must
// be longer than that, so some conversion error has to follow. If nothing throws, message stays
// empty and the length check fails.
TEST_P(NumberParsersReject, WithPrefixQuoteAndConversionError) {
  const NumberErrorCase& c = GetParam();
  std::string message;
  try {
    const std::string parser = c.parser;
    if (parser == "float") float_from_string(c.text);
    if (parser == "int32") int32_from_string(c.text);
    if (parser == "size") size_t_from_string(c.text);
  } catch (const std::runtime_error& error) {
    message = error.what();
  }
  const std::string expected_start = std::string(c.prefix) + c.text + "': ";
  ASSERT_GT(message.size(), expected_start.size()) << message;
  EXPECT_EQ(message.substr(0, expected_start.size()), expected_start);
}

// Covers text with no leading number and numbers out of range, such as 1e99 for a float or
// 99999999999 for 32 bits. The parser is part of the test name because "abc" occurs for two
// parsers and names must be unique.
INSTANTIATE_TEST_SUITE_P(
    Cases, NumberParsersReject,
    testing::Values(NumberErrorCase{"float", "abc", "Invalid float string: '"},
                    NumberErrorCase{"float", "", "Invalid float string: '"},
                    NumberErrorCase{"float", "1e99", "Invalid float string: '"},
                    NumberErrorCase{"int32", "99999999999", "Invalid int32_t string: '"},
                    NumberErrorCase{"int32", "x1", "Invalid int32_t string: '"},
                    NumberErrorCase{"size", "abc", "Invalid size_t string: '"},
                    NumberErrorCase{"size", "99999999999999999999999", "Invalid size_t string: '"}),
    [](const auto& info) { return test::caseName(info.param.parser) + "_" + test::caseName(info.param.text); });

// The second text is a T between two capital E-acutes in UTF-8: only the T changes, and the bytes
// above 0x7F stay as they are.
TEST(StringParsers, LowercaseMapsEveryAsciiLetterOnly) {
  EXPECT_EQ(to_lowercase("Identify_Speakers"), "identify_speakers");
  EXPECT_EQ(to_lowercase("\xC3\x89T\xC3\x89"), "\xC3\x89t\xC3\x89");
}

}  // namespace
}  // namespace quillvane
