#include <windows.h>

#include "native/platform/utf16_text.h"
#include "native/shell/start_failure.h"

namespace vediz::shell {

namespace {

// A desktop program has a standard error only when its starter gave it one (a console, a pipe
// of a script); the bytes go out as UTF-8, exactly as the text is.
void write_to_standard_error(const std::string& line) {
  HANDLE error_stream = GetStdHandle(STD_ERROR_HANDLE);
  if (error_stream != nullptr && error_stream != INVALID_HANDLE_VALUE) {
    DWORD written = 0;
    WriteFile(error_stream, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
  }
}

}  // namespace

void report_start_notice(std::string_view product_name, std::string_view notice) {
  write_to_standard_error(std::string(notice) + "\n");
  MessageBoxW(nullptr, platform::widen(notice).c_str(), platform::widen(product_name).c_str(),
              MB_OK | MB_ICONINFORMATION | MB_SETFOREGROUND);
}

void report_start_failure(std::string_view product_name, std::string_view reason) {
  write_to_standard_error(start_failure_text(product_name, reason) + "\n");
  MessageBoxW(nullptr, platform::widen(start_failure_advice(product_name, reason)).c_str(),
              platform::widen(product_name).c_str(), MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
}

}  // namespace vediz::shell
