#include <windows.h>

#include <string>

#include "native/platform/error.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

// The system's own sentence for the code, in the user's language where the system has it. The
// trailing line break the system adds is cut; the sentence keeps its full stop.
std::string system_message(DWORD code) {
  wchar_t* buffer = nullptr;
  const DWORD length = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::wstring message;
  if (length != 0 && buffer != nullptr) {
    message.assign(buffer, length);
  }
  ::LocalFree(buffer);
  while (!message.empty() &&
         (message.back() == L'\r' || message.back() == L'\n' || message.back() == L' ')) {
    message.pop_back();
  }
  if (message.empty()) {
    return "Unknown error";
  }
  return narrow(message);
}

}  // namespace

std::string os_error_text(int code) {
  return system_message(static_cast<DWORD>(code)) + " (os error " + std::to_string(code) + ")";
}

// Only system-category codes are Windows error numbers; the C library's errno values would name
// a different Windows error, so those keep their own message.
std::string os_error_text(const std::error_code& error) {
  if (error.category() == std::system_category()) {
    return os_error_text(error.value());
  }
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string last_os_error_text() {
  return os_error_text(static_cast<int>(::GetLastError()));
}

}  // namespace vediz::platform
