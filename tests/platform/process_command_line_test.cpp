// The Windows command line and environment block are built by pure functions, so their rules are
// checked here on every platform; process_child_test.cpp checks them against a real child.

#include "native/platform/process_command_line.h"

#include <gtest/gtest.h>

#include "native/platform/process_environment.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

// Pins the quoting rule table by table: an argument gets quotes when it is empty or holds a space,
// tab, line feed or quote, while shell characters such as & and ^ pass bare because only argument
// splitting matters here.
TEST(WindowsCommandLine, QuotesOnlyWhatTheRuntimeWouldSplit) {
  struct Case {
    std::string argument;
    std::string quoted;
  };
  const std::vector<Case> cases = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"line\nfeed", "\"line\nfeed\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"\"", "\"\\\"\""},
      // Backslashes are literal unless a quote follows them.
      {"C:\\dir\\file", "C:\\dir\\file"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\\"b", "\"a\\\\\\\\\\\"b\""},
      {"back\\slash only", "\"back\\slash only\""},
      {"模型 名称", "\"模型 名称\""},
      {"semi;colon&caret^", "semi;colon&caret^"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(quote_windows_argument(c.argument), c.quoted) << c.argument;
  }
}

TEST(WindowsCommandLine, ProgramThenEachArgument) {
  // The empty argument has to appear as a pair of quotes, or it would vanish when the child splits
  // the line.
  EXPECT_EQ(windows_command_line("C:\\Program Files\\Vediz\\ferrule.exe", {"start", "", "a b"}),
            "\"C:\\Program Files\\Vediz\\ferrule.exe\" start \"\" \"a b\"");
  EXPECT_EQ(windows_command_line("hostname.exe", {}), "hostname.exe");
}

// Splits a block at its NULs and stops at the first empty entry, so whatever follows that point
// goes unseen; a block of two NULs gives no entries.
std::vector<std::string> entries_of(const std::u16string& block) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (std::size_t end = block.find(u'\0'); end != start && end != std::u16string::npos;
       start = end + 1, end = block.find(u'\0', start)) {
    entries.push_back(utf16_to_utf8(block.substr(start, end - start)));
  }
  return entries;
}

TEST(WindowsEnvironmentBlock, OverridesReplaceAnySpellingAndTheBlockIsSorted) {
  struct Case {
    std::string label;
    std::vector<std::u16string> inherited;
    std::map<std::string, std::string> overrides;
    std::vector<std::string> expected;
  };
  // Upper-casing decides the order of AB and A_: '_' (0x5F) sorts after 'B' (0x42) but before 'b'
  // (0x62). "PATH" precedes "Path" in the map because 'A' is less than 'a'. The explicit length 16
  // carries the text past its NUL, where a plain literal would stop at "value".
  const std::vector<Case> cases = {
      {"override of another spelling replaces it",
       {u"Path=C:\\Windows", u"TEMP=C:\\Temp"},
       {{"PATH", "C:\\Tools;C:\\Windows"}},
       {"PATH=C:\\Tools;C:\\Windows", "TEMP=C:\\Temp"}},
      {"sorted by name without regard to case",
       {u"zeta=1", u"Alpha=2", u"beta=3"},
       {{"Gamma", "4"}, {"ALPHA_2", "5"}},
       {"Alpha=2", "ALPHA_2=5", "beta=3", "Gamma=4", "zeta=1"}},
      {"a name that begins another sorts first, then by upper-case code unit",
       {u"A_=3", u"AB=1", u"A=2"},
       {},
       {"A=2", "AB=1", "A_=3"}},
      {"drive folders stay first and are not taken for an empty name",
       {u"=C:=C:\\work", u"=D:=D:\\", u"Home=C:\\Users\\u"},
       {{"HOME", "C:\\elsewhere"}},
       {"=C:=C:\\work", "=D:=D:\\", "HOME=C:\\elsewhere"}},
      {"of two overrides of one name the first in map order counts",
       {u"path=old"},
       {{"PATH", "merged"}, {"Path", "raw"}},
       {"PATH=merged"}},
      {"values keep '=' and quotes, and text is UTF-16",
       {},
       {{"NODE", "节点=值 \"q\""}, {"EMPTY", ""}},
       {"EMPTY=", "NODE=节点=值 \"q\""}},
      {"an embedded NUL cannot add an entry",
       {},
       {{"SAFE", std::string("value\0INJECTED=1", 16)}},
       {"SAFE=value"}},
  };
  for (const auto& c : cases) {
    const auto block = windows_environment_block(c.inherited, c.overrides);
    EXPECT_EQ(entries_of(block), c.expected) << c.label;
    // Stops the test here because size() - 2 would wrap around on a shorter block and make substr
    // throw.
    ASSERT_GE(block.size(), 2u);
    // entries_of cannot vouch for the ending, so the last entry's NUL and the closing one are
    // checked directly.
    EXPECT_EQ(block.substr(block.size() - 2), std::u16string(2, u'\0')) << c.label;
  }
}

// With no entry to supply the first of the two closing NULs, the empty block needs both written
// for it.
TEST(WindowsEnvironmentBlock, EmptyBlockIsTwoNuls) {
  EXPECT_EQ(windows_environment_block({}, {}), std::u16string(2, u'\0'));
}

}  // namespace
}  // namespace vediz::platform
