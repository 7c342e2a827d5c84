#include <windows.h>
// windows.h first: the tool help header relies on its types.
#include <tlhelp32.h>

#include <set>

#include "native/platform/error.h"
#include "native/platform/running_programs.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {

Result<std::vector<std::string>> running_program_names() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) {
    return Failure{last_os_error_text()};
  }
  std::set<std::string> names;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  BOOL more = ::Process32FirstW(snapshot, &entry);
  while (more) {
    // szExeFile is the executable's file name alone, without its folder.
    names.insert(narrow(entry.szExeFile));
    more = ::Process32NextW(snapshot, &entry);
  }
  // The walk ends with "no more files"; anything else cut the list short.
  const DWORD ended = ::GetLastError();
  ::CloseHandle(snapshot);
  if (ended != ERROR_NO_MORE_FILES) {
    return Failure{os_error_text(static_cast<int>(ended))};
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::optional<std::filesystem::path> program_of_process(std::uint32_t pid) {
  const HANDLE process = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE, FALSE,
                                       static_cast<DWORD>(pid));
  if (process == nullptr) {
    return std::nullopt;
  }
  std::optional<std::filesystem::path> program;
  // An ended process stays open to whoever holds a handle to it: only a running one counts.
  if (::WaitForSingleObject(process, 0) == WAIT_TIMEOUT) {
    std::wstring path(32768, L'\0');
    DWORD length = static_cast<DWORD>(path.size());
    if (::QueryFullProcessImageNameW(process, 0, path.data(), &length)) {
      path.resize(length);
      program = std::filesystem::path(path);
    }
  }
  ::CloseHandle(process);
  return program;
}

}  // namespace vediz::platform
