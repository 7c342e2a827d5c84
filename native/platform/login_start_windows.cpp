// The start at login of a Windows user: a value under the user's Run key.

#include <windows.h>

#include <vector>

#include "native/platform/error.h"
#include "native/platform/login_start.h"
#include "native/platform/login_start_text.h"
#include "native/platform/paths.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

// The wide spelling goes to the registry calls and the narrow one only into error messages, so a
// change to either must be made in both.
constexpr const wchar_t* run_key = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* run_key_text = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run";
// Task Manager's own on/off marks of the Run values.
constexpr const wchar_t* approved_key =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
constexpr const char* approved_key_text =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";

std::string value_text(const char* key, const LoginStartEntry& entry) {
  return std::string(key) + "\\" + entry.run_value_name;
}

// Registry functions return their error code instead of setting the thread's last error, so the
// status has to be handed in.
Failure failed(const char* action, const char* key, const LoginStartEntry& entry, LSTATUS status) {
  return Failure{std::string(action) + " " + value_text(key, entry) + ": " +
                 os_error_text(static_cast<int>(status))};
}

// The Task Manager mark's bytes, or nothing when there is none.
Result<std::vector<std::uint8_t>> approved_mark(const LoginStartEntry& entry) {
  const auto name = widen(entry.run_value_name);
  DWORD size = 0;
  // With no buffer, this call only asks for the size. A missing key and a missing value both give
  // ERROR_FILE_NOT_FOUND, which means no mark rather than a failure.
  LSTATUS status = RegGetValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), RRF_RT_REG_BINARY,
                                nullptr, nullptr, &size);
  if (status == ERROR_FILE_NOT_FOUND) {
    return std::vector<std::uint8_t>();
  }
  std::vector<std::uint8_t> mark(size);
  // A zero-length mark skips the second read and comes back empty, just like a missing one.
  if (status == ERROR_SUCCESS && size > 0) {
    status = RegGetValueW(HKEY_CURRENT_USER, approved_key, name.c_str(), RRF_RT_REG_BINARY, nullptr,
                          mark.data(), &size);
    mark.resize(size);
  }
  if (status != ERROR_SUCCESS) {
    return failed("cannot read", approved_key_text, entry, status);
  }
  return mark;
}

// A value that is already gone counts as removed, so callers may repeat this. `key_text` must name
// the same key as `key`, or the message misleads.
Result<void> delete_value(const wchar_t* key, const char* key_text, const LoginStartEntry& entry) {
  const LSTATUS status =
      RegDeleteKeyValueW(HKEY_CURRENT_USER, key, widen(entry.run_value_name).c_str());
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
    return failed("cannot remove", key_text, entry, status);
  }
  return {};
}

}  // namespace

// The start is kept in the registry here, so there is no folder to report.
std::optional<std::filesystem::path> login_start_folder() {
  return std::nullopt;
}

Result<bool> login_start_enabled(const LoginStartEntry& entry) {
  // Asks only whether a string value exists: its data is not compared with the entry's program or
  // argument. RRF_RT_REG_EXPAND_SZ is accepted only together with RRF_NOEXPAND.
  const LSTATUS status =
      RegGetValueW(HKEY_CURRENT_USER, run_key, widen(entry.run_value_name).c_str(),
                   RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, nullptr, nullptr, nullptr);
  if (status == ERROR_FILE_NOT_FOUND) {
    return false;
  }
  if (status != ERROR_SUCCESS) {
    return failed("cannot read", run_key_text, entry, status);
  }
  // Read only once the Run value is known to exist, so a mark left behind without one cannot
  // matter.
  const auto mark = approved_mark(entry);
  if (!mark) {
    return mark.failure();
  }
  return !startup_approved_off(*mark);
}

Result<void> enable_login_start(const LoginStartEntry& entry) {
  const auto data = widen(run_value_data(path_text(entry.program), entry.argument));
  HKEY key = nullptr;
  // Opens the key, or creates it when the user has none yet.
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, run_key, 0, nullptr, 0, KEY_SET_VALUE,
                                   nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) {
    return failed("cannot write", run_key_text, entry, status);
  }
  // The size is in bytes and includes the closing nul: 10 characters are stored as 22 bytes.
  status = RegSetValueExW(key, widen(entry.run_value_name).c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  // Closed before the status is checked, so the handle is released on failure too.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) {
    return failed("cannot write", run_key_text, entry, status);
  }
  // Turning it on here overrides an earlier "off" in Task Manager, which would keep it from
  // running.
  return delete_value(approved_key, approved_key_text, entry);
}

Result<void> disable_login_start(const LoginStartEntry& entry) {
  // The Run value goes first: if that fails, the mark stays and an entry turned off in Task
  // Manager remains off.
  if (auto removed = delete_value(run_key, run_key_text, entry); !removed) {
    return removed;
  }
  return delete_value(approved_key, approved_key_text, entry);
}

}  // namespace vediz::platform
