// The Windows search-path rules, pure text, so every build host checks them.

#include "native/platform/semicolon_search_path.h"

#include <gtest/gtest.h>

namespace vediz::platform {
namespace {

using Entries = std::vector<std::string>;

TEST(SemicolonSearchPath, SplitsAtSemicolonsOutsideQuotesAndDropsTheQuotes) {
  struct Case {
    std::string value;
    Entries entries;
  };
  for (const auto& c : std::vector<Case>{
           {"", {""}},
           {R"(C:\Windows)", {R"(C:\Windows)"}},
           {R"(C:\a;C:\b)", {R"(C:\a)", R"(C:\b)"}},
           {";;", {"", "", ""}},
           {R"(C:\a;"C:\semi;colon";C:\b)", {R"(C:\a)", R"(C:\semi;colon)", R"(C:\b)"}},
           // Quotes may wrap any part of an entry, not only all of it.
           {R"(C:\"Program Files"\x;y)", {R"(C:\Program Files\x)", "y"}},
           {R"("";x)", {"", "x"}},
           // An unclosed quote holds the rest of the value in one entry.
           {R"(a;"b;c)", {"a", "b;c"}},
           {"C:\\\xe4\xb8\x8b\xe8\xbd\xbd;b", {"C:\\\xe4\xb8\x8b\xe8\xbd\xbd", "b"}},
       }) {
    EXPECT_EQ(split_semicolon_search_path(c.value), c.entries) << c.value;
  }
}

TEST(SemicolonSearchPath, JoinsWithSemicolonsQuotingOnlyEntriesThatHoldOne) {
  struct Case {
    Entries entries;
    std::string value;
  };
  for (const auto& c : std::vector<Case>{
           {{}, ""},
           {{R"(C:\a)", R"(C:\b)"}, R"(C:\a;C:\b)"},
           {{R"(C:\semi;colon)", R"(C:\b)"}, R"("C:\semi;colon";C:\b)"},
           {{R"(C:\Program Files)"}, R"(C:\Program Files)"},
           // A quote cannot survive a split, and an unpaired one would swallow what follows.
           {{R"(C:\a)", R"(C:\"odd)", R"(C:\b)"}, R"(C:\a;C:\b)"},
           {{R"("C:\quoted")", R"(C:\b)"}, R"(C:\b)"},
       }) {
    EXPECT_EQ(join_semicolon_search_path(c.entries), c.value);
  }
}

TEST(SemicolonSearchPath, JoinedEntriesSplitBackToThemselves) {
  const Entries entries = {R"(C:\a)", R"(C:\semi;colon)", "", R"(D:\with space\bin)",
                           R"(\\server\share;x)"};
  EXPECT_EQ(split_semicolon_search_path(join_semicolon_search_path(entries)), entries);
}

}  // namespace
}  // namespace vediz::platform
