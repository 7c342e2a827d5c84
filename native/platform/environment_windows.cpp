/*
 * Provides the environment and terminal functions through the Windows wide-character API. Both
 * variable readers fetch UTF-16 through one helper and convert it at the end, the strict one after
 * checking the surrogates; search paths go to the semicolon functions.
 */
#include <io.h>
#include <windows.h>

#include <cstdio>

#include "native/platform/environment.h"
#include "native/platform/semicolon_search_path.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

std::optional<std::wstring> wide_variable(const std::string& name) {
  const std::wstring wide_name = widen(name);
  std::wstring value(64, L'\0');
  // The value may grow between the two calls when another thread sets it; ask again until the
  // buffer holds it whole.
  for (;;) {
    ::SetLastError(ERROR_SUCCESS);
    const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(),
                                                   static_cast<DWORD>(value.size()));
    // Zero stands for an empty value as well as a failure. The error is cleared before the call so
    // that an older "not found" is not mistaken for this one's; other failures read as empty.
    if (length == 0) {
      if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
        return std::nullopt;
      }
      return std::wstring();
    }
    // On success the length leaves out the terminator, otherwise it is the size needed with it. A
    // value of 64 units returns 65 first, then 64 in a buffer of 65.
    if (length < value.size()) {
      value.resize(length);
      return value;
    }
    value.resize(length);
  }
}

// A surrogate half without its partner cannot be turned into any Unicode text.
bool is_well_formed(std::wstring_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const wchar_t unit = text[i];
    if (unit >= 0xd800 && unit <= 0xdbff) {
      if (i + 1 == text.size() || text[i + 1] < 0xdc00 || text[i + 1] > 0xdfff) {
        return false;
      }
      // Skips the low half just checked, which would otherwise be rejected as a lone one.
      ++i;
    } else if (unit >= 0xdc00 && unit <= 0xdfff) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
  const auto value = wide_variable(name);
  if (!value) {
    return std::nullopt;
  }
  return narrow(*value);
}

std::optional<std::string> unicode_environment_variable(const std::string& name) {
  const auto value = wide_variable(name);
  if (!value || !is_well_formed(*value)) {
    return std::nullopt;
  }
  return narrow(*value);
}

std::vector<std::string> split_search_path(std::string_view value) {
  return split_semicolon_search_path(value);
}

std::string join_search_path(const std::vector<std::string>& entries) {
  return join_semicolon_search_path(entries);
}

bool standard_output_is_terminal() {
  return ::_isatty(::_fileno(stdout)) != 0;
}

}  // namespace vediz::platform
