#pragma once

#include <string>
#include <string_view>

namespace vediz::platform {

// The one place text crosses between the UTF-8 used everywhere above this layer and the UTF-16
// of Windows' wide-character calls. Both directions are total: each ill-formed part (a broken
// UTF-8 sequence, a lone surrogate half) becomes U+FFFD, so no text is refused or cut short.
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view utf16);

#ifdef _WIN32
// wchar_t is one UTF-16 code unit on Windows.
inline std::wstring widen(std::string_view utf8) {
  const std::u16string wide = utf8_to_utf16(utf8);
  return std::wstring(wide.begin(), wide.end());
}
inline std::string narrow(std::wstring_view utf16) {
  return utf16_to_utf8(
      std::u16string_view(reinterpret_cast<const char16_t*>(utf16.data()), utf16.size()));
}
#endif

}  // namespace vediz::platform
