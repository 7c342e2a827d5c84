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

}  // namespace vediz::platform
