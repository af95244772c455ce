/*
 * Checks conversion between UTF-8 and UTF-16. For ill-formed UTF-8 the lenient function puts in
 * U+FFFD, while the strict one gives no result.
 */
#include "app/document/unicode-text.h"

#include <gtest/gtest.h>

namespace quillvane::app {
namespace {

TEST(UnicodeText, ConvertsBothWaysIncludingSupplementaryCharacters) {
  const std::string utf8 = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";  // a é € 😀
  const std::u16string utf16 = u"a\u00E9\u20AC\U0001F600";
  EXPECT_EQ(utf8ToUtf16(utf8), utf16);
  EXPECT_EQ(strictUtf8ToUtf16(utf8), utf16);
  EXPECT_EQ(utf16ToUtf8(utf16), utf8);
}

TEST(UnicodeText, IllFormedInputBecomesReplacementCharacters) {
  struct Case {
    std::string utf8;
    std::u16string lenient;
  };
  // The number of U+FFFD matters: ED cannot be followed by A0, so each of the three bytes is
  // replaced separately, while a cut-off C3 gives just one.
  const Case cases[] = {
      {"\xFF", u"\uFFFD"},
      {"a\xC3", u"a\uFFFD"},                              // cut off
      {"\xC0\xAF", u"\uFFFD\uFFFD"},                      // overlong
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},            // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
  };
  for (const Case& c : cases) {
    EXPECT_EQ(utf8ToUtf16(c.utf8), c.lenient);
    EXPECT_FALSE(strictUtf8ToUtf16(c.utf8));
  }
  // A low surrogate before a high one makes no pair, so each becomes its own U+FFFD.
  const std::u16string loneSurrogates = {u'x', char16_t{0xDC00}, char16_t{0xD800}};
  EXPECT_EQ(utf16ToUtf8(loneSurrogates), "x\xEF\xBF\xBD\xEF\xBF\xBD");
}

}  // namespace
}  // namespace quillvane::app
