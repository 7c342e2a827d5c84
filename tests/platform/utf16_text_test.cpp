/*
 * Checks the conversions between UTF-8 and UTF-16 in each direction against a table of inputs and
 * exact results, then sends mixed text through both and expects it back unchanged. Each table row
 * becomes a test of its own: the suite passes it to the test body as the parameter, and the row's
 * name labels the test.
 */
#include "native/platform/utf16_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace vediz::platform {
namespace {

struct Utf8Case {
  // Becomes part of the test's name, so it must be unique in its table and hold only ASCII
  // letters, digits and underscores.
  const char* name;
  std::string utf8;
  std::u16string utf16;
};

// googletest finds this through the argument's namespace; without it a failure would dump the
// row's raw bytes.
void PrintTo(const Utf8Case& row, std::ostream* out) {
  *out << row.name;
}

class Utf8ToUtf16 : public testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToUtf16, ConvertsWellFormedTextAndReplacesEachIllFormedPart) {
  EXPECT_EQ(utf8_to_utf16(GetParam().utf8), GetParam().utf16);
}

// The number of U+FFFD depends on how far a sequence stays valid. ED A0 fails at its second byte,
// so ED, A0 and 80 each give one, while E6 9C is a good start cut short and gives one in all. The
// embedded NUL needs the explicit length 3, or the string would end after "a".
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf8ToUtf16,
    testing::Values(
        Utf8Case{"ascii", "C:\\Users\\a b", u"C:\\Users\\a b"},
        Utf8Case{"cjk", "霁川 Vediz", u"霁川 Vediz"},
        Utf8Case{"astral", "\xF0\x9F\x98\x80", u"\U0001F600"},
        Utf8Case{"embedded_nul", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
        Utf8Case{"stray_continuation", "a\x80z", u"a\uFFFDz"},
        Utf8Case{"overlong_slash", "\xC0\xAF", u"\uFFFD\uFFFD"},
        Utf8Case{"encoded_surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        Utf8Case{"beyond_last_code_point", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        // A sequence cut short is one replacement, and the byte that cut it is read anew.
        Utf8Case{"truncated_then_ascii",
                 "\xE6\x9C"
                 "x",
                 u"\uFFFDx"},
        Utf8Case{"truncated_at_end", "ok\xF0\x9F\x98", u"ok\uFFFD"}),
    [](const testing::TestParamInfo<Utf8Case>& row) { return std::string(row.param.name); });

struct Utf16Case {
  const char* name;
  std::u16string utf16;
  std::string utf8;
};

void PrintTo(const Utf16Case& row, std::ostream* out) {
  *out << row.name;
}

class Utf16ToUtf8 : public testing::TestWithParam<Utf16Case> {};

TEST_P(Utf16ToUtf8, ConvertsPairsAndReplacesLoneHalves) {
  EXPECT_EQ(utf16_to_utf8(GetParam().utf16), GetParam().utf8);
}

// A half without its partner becomes EF BF BD, and the unit after it is kept: D83D then "b" gives
// the replacement and "b". That literal is split in two because "b" is a hex digit and would be
// read as part of the escape.
INSTANTIATE_TEST_SUITE_P(
    Cases, Utf16ToUtf8,
    testing::Values(Utf16Case{"cjk", u"供应 Vediz", "供应 Vediz"},
                    Utf16Case{"pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
                    Utf16Case{"lone_high", std::u16string{u'a', char16_t(0xD83D), u'b'},
                              "a\xEF\xBF\xBD"
                              "b"},
                    Utf16Case{"lone_low", std::u16string{char16_t(0xDE00)}, "\xEF\xBF\xBD"},
                    Utf16Case{"high_at_end", std::u16string{u'x', char16_t(0xD800)},
                              "x\xEF\xBF\xBD"},
                    Utf16Case{"reversed_pair", std::u16string{char16_t(0xDC00), char16_t(0xD800)},
                              "\xEF\xBF\xBD\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<Utf16Case>& row) { return std::string(row.param.name); });

// The text holds UTF-8 sequences of one to four bytes, the longest being U+1F680, which travels as
// a surrogate pair.
TEST(Utf16Text, WellFormedTextSurvivesTheRoundTrip) {
  const std::string text = "路径 C:\\模型\\qwen3.8:27b \U0001F680 é";
  EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
}

}  // namespace
}  // namespace vediz::platform
