// The command line that opens the browser through the command interpreter, which parses it by
// its own rules: a URL that could make it run or expand anything is refused.

#include "native/platform/browser_command.h"

#include <gtest/gtest.h>

namespace vediz::platform {
namespace {

TEST(BrowserCommand, APlainWebAddressBecomesTheTargetOfStartBehindAnEmptyTitle) {
  for (const std::string url : {
           "https://docs.vediz.example/desktop/downloads",
           "https://docs.vediz.example/desktop/downloads?lang=zh-CN#windows",
           "https://d.example/\xe4\xb8\x8b\xe8\xbd\xbd",
       }) {
    const auto arguments = browser_start_arguments(url);
    ASSERT_TRUE(arguments) << arguments.error();
    EXPECT_EQ(*arguments, (std::vector<std::string>{"/C", "start", "", url}));
  }
}

TEST(BrowserCommand, AUrlTheInterpreterWouldActOnIsRefused) {
  for (const std::string& url : std::vector<std::string>{
           "https://x.example/?a=1&calc",
           "https://x.example/|calc",
           "https://x.example/>C:\\out",
           "https://x.example/<in",
           "https://x.example/^&calc",
           "https://x.example/%PATH%",
           "https://x.example/!PATH!",
           "https://x.example/(x)",
           "https://x.example/\" & calc & \"",
           "https://x.example/a b",
           "https://x.example/a\tb",
           "https://x.example/a\r\ncalc",
           std::string("https://x.example/a\0b", 21),
           "",
       }) {
    const auto arguments = browser_start_arguments(url);
    EXPECT_FALSE(arguments) << url;
  }
}

}  // namespace
}  // namespace vediz::platform
