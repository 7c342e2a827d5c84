#include <windows.h>

#include "native/platform/browser_command.h"
#include "native/platform/error.h"
#include "native/platform/opener.h"
#include "native/platform/process.h"

namespace vediz::platform {
namespace {

// The interpreter from the system folder, never one a folder on PATH might put first.
Result<std::filesystem::path> system_interpreter() {
  wchar_t folder[MAX_PATH + 1];
  const UINT length = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  if (length == 0 || length > MAX_PATH) {
    return Failure{last_os_error_text()};
  }
  return std::filesystem::path(std::wstring(folder, length)) / L"cmd.exe";
}

}  // namespace

Result<void> open_in_default_browser(const std::string& url) {
  auto arguments = browser_start_arguments(url);
  if (!arguments) {
    return arguments.failure();
  }
  auto interpreter = system_interpreter();
  if (!interpreter) {
    return interpreter.failure();
  }
  ProcessSpec spec;
  spec.program = *interpreter;
  spec.arguments = std::move(*arguments);
  // Not waited for: the child's handles go when `child` does.
  auto child = spawn_process(spec);
  if (!child) {
    return child.failure();
  }
  return {};
}

}  // namespace vediz::platform
