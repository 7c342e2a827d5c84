#include <windows.h>
// windows.h first: the shell headers rely on its types.
#include <knownfolders.h>
#include <shlobj.h>

#include <vector>

#include "native/platform/error.h"
#include "native/platform/paths.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {
namespace {

// Asked anew on every call: the user may move the folder (folder redirection) while we run.
// The folder need not exist yet: callers create what they need below it, and a folder the user
// removed is no reason to report none.
std::optional<std::filesystem::path> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  const HRESULT found = ::SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &raw);
  std::optional<std::filesystem::path> folder;
  if (SUCCEEDED(found) && raw != nullptr) {
    std::filesystem::path path(raw);
    if (path.is_absolute()) {
      folder = std::move(path);
    }
  }
  ::CoTaskMemFree(raw);
  return folder;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  // The call cuts the path short, without failing, when the buffer is too small; grow it until
  // the whole path fits, up to the longest path the system allows.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD length =
        ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      return Failure{last_os_error_text()};
    }
    if (length < buffer.size()) {
      return std::filesystem::path(std::wstring(buffer.data(), length));
    }
    if (buffer.size() >= 32768) {
      return Failure{os_error_text(ERROR_INSUFFICIENT_BUFFER)};
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::optional<std::filesystem::path> home_folder() {
  return known_folder(FOLDERID_Profile);
}

std::optional<std::filesystem::path> user_config_folder() {
  return known_folder(FOLDERID_RoamingAppData);
}

// The web view's profile is large and tied to this machine's runtime: it stays out of the
// roaming folder, which is copied at every sign-in.
std::optional<std::filesystem::path> user_data_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

std::optional<std::filesystem::path> user_cache_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

// Locks belong to this machine and this user; named pipes need no folder at all.
std::optional<std::filesystem::path> user_runtime_folder() {
  return known_folder(FOLDERID_LocalAppData);
}

std::filesystem::path temporary_folder() {
  wchar_t buffer[MAX_PATH + 1];
  const DWORD length = ::GetTempPathW(MAX_PATH + 1, buffer);
  if (length == 0 || length > MAX_PATH) {
    return std::filesystem::path(L"C:\\Windows\\Temp");
  }
  return std::filesystem::path(std::wstring(buffer, length));
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(widen(text));
}

std::string path_text(const std::filesystem::path& path) {
  return narrow(path.native());
}

std::string program_file_name(const std::string& stem) {
  return stem + ".exe";
}

}  // namespace vediz::platform
