// The tooltip goes into a fixed field of the notification area's record; the cut must leave room
// for the terminating NUL and never split a character written as a surrogate pair.

#include <gtest/gtest.h>

#include "native/platform/utf16_text.h"
#include "native/shell/win32_tray_messages.h"

namespace vediz::shell {
namespace {

TEST(TrayTooltip, FitsTheFieldWithoutSplittingACharacter) {
  const std::wstring name = platform::widen("霁川 Vediz 桌面端");
  const std::wstring rocket = platform::widen("🚀");  // two UTF-16 units
  struct Case {
    const char* what;
    std::wstring text;
    std::size_t field;
    std::wstring fitted;
  } cases[] = {
      {"short text unchanged", name, 128, name},
      {"exactly field minus one", std::wstring(127, L'a'), 128, std::wstring(127, L'a')},
      {"cut to leave the NUL", std::wstring(200, L'a'), 128, std::wstring(127, L'a')},
      {"pair across the end dropped whole", std::wstring(126, L'a') + rocket, 128,
       std::wstring(126, L'a')},
      {"pair that fits kept", std::wstring(125, L'a') + rocket + L"b", 128,
       std::wstring(125, L'a') + rocket},
      {"no room at all", name, 0, L""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fitted_tooltip(c.text, c.field), c.fitted) << c.what;
  }
}

}  // namespace
}  // namespace vediz::shell
