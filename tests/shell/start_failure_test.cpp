/*
 * Checks the message shown when the program cannot start: its fixed wording, and that a download
 * address is added for one reason and no other tried here.
 */
#include "native/shell/start_failure.h"

#include <gtest/gtest.h>

namespace vediz::shell {
namespace {

constexpr const char* product = "霁川 Vediz 桌面端";

TEST(StartFailure, TextNamesTheProductAndTheReason) {
  EXPECT_EQ(start_failure_text(product, "no display"),
            "error while running 霁川 Vediz 桌面端: no display");
}

TEST(StartFailure, OnlyAMissingRuntimeSendsTheUserToItsDownload) {
  const auto missing = start_failure_advice(product, missing_web_view_runtime_text);
  // Searching backwards from position 0 can match only at the very start, so this is a starts-with
  // check: the advice must keep the plain failure text and add to it.
  EXPECT_EQ(missing.rfind(start_failure_text(product, missing_web_view_runtime_text), 0), 0u);
  EXPECT_NE(missing.find("https://developer.microsoft.com/microsoft-edge/webview2/"),
            std::string::npos);

  for (const char* reason : {"cannot load WebView2Loader.dll from the program's folder: x",
                             "the Microsoft Edge WebView2 Runtime is not installed, or is it"}) {
    EXPECT_EQ(start_failure_advice(product, reason), start_failure_text(product, reason)) << reason;
  }
}

}  // namespace
}  // namespace vediz::shell
