#include <windows.h>
// windows.h first: wincrypt.h relies on its types.
#include <dpapi.h>
#include <wincrypt.h>

#include <string_view>

#include "native/platform/error.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"
#include "native/platform/secret_store.h"
#include "native/platform/utf16_text.h"

// Each item is one file under the application's folder in the user's roaming application data,
// its value sealed with the data protection API for the current user: only this user, signed in
// on this account, can open it, and any change to the file makes it fail to open.

namespace vediz::platform {
namespace {

// Marks our files and their format, so a file of another kind is told apart from a damaged one.
constexpr std::string_view file_head = "vediz-protected-item-1\n";
constexpr std::string_view file_extension = ".protected";

constexpr const char* unavailable_prefix = "protected key store unavailable: ";

Failure unavailable(const std::string& reason) {
  return Failure{unavailable_prefix + reason};
}

// Item names are ours, but they become file names: nothing that could leave the folder.
bool is_plain_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") {
    return false;
  }
  for (const char c : name) {
    const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.';
    if (!plain) {
      return false;
    }
  }
  return true;
}

Result<std::filesystem::path> item_file(const std::string& application_id,
                                        const std::string& item) {
  if (!is_plain_name(application_id) || !is_plain_name(item)) {
    return unavailable("not a usable item name: " + application_id + "/" + item);
  }
  const auto folder = user_config_folder();
  if (!folder) {
    return unavailable("the system reports no roaming application-data folder");
  }
  return *folder / path_from_text(application_id) /
         path_from_text(item + std::string(file_extension));
}

// Binds a sealed value to its item: a file copied over another item's fails to open.
std::string entropy_of(const std::string& application_id, const std::string& item) {
  return application_id + '\n' + item;
}

DATA_BLOB blob_of(const std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// The output of the protection calls, wiped and freed on every path out.
class SystemBlob {
 public:
  SystemBlob() = default;
  ~SystemBlob() {
    if (blob_.pbData != nullptr) {
      ::SecureZeroMemory(blob_.pbData, blob_.cbData);
      ::LocalFree(blob_.pbData);
    }
  }
  SystemBlob(const SystemBlob&) = delete;
  SystemBlob& operator=(const SystemBlob&) = delete;

  DATA_BLOB* get() { return &blob_; }
  std::string bytes() const {
    return std::string(reinterpret_cast<const char*>(blob_.pbData), blob_.cbData);
  }

 private:
  DATA_BLOB blob_{0, nullptr};
};

}  // namespace

Result<std::optional<std::string>> load_secret(const std::string& application_id,
                                               const std::string& item) {
  auto file = item_file(application_id, item);
  if (!file) {
    return file.failure();
  }
  auto content = read_file(*file);
  if (!content || !content->has_value()) {
    return content;
  }
  const std::string_view stored = **content;
  if (stored.substr(0, file_head.size()) != file_head || stored.size() == file_head.size()) {
    return Failure{"stored secret is malformed: " + path_text(*file)};
  }
  const std::string sealed(stored.substr(file_head.size()));
  DATA_BLOB sealed_blob = blob_of(sealed);
  const std::string entropy = entropy_of(application_id, item);
  DATA_BLOB entropy_blob = blob_of(entropy);
  SystemBlob opened;
  if (!::CryptUnprotectData(&sealed_blob, nullptr, &entropy_blob, nullptr, nullptr,
                            CRYPTPROTECT_UI_FORBIDDEN, opened.get())) {
    return Failure{"cannot decrypt " + path_text(*file) + ": " + last_os_error_text()};
  }
  return std::optional<std::string>(opened.bytes());
}

Result<void> save_secret(const std::string& application_id, const std::string& item,
                         const std::string& label, const std::string& value) {
  auto file = item_file(application_id, item);
  if (!file) {
    return file.failure();
  }
  DATA_BLOB value_blob = blob_of(value);
  const std::string entropy = entropy_of(application_id, item);
  DATA_BLOB entropy_blob = blob_of(entropy);
  const std::wstring description = widen(label);
  SystemBlob sealed;
  if (!::CryptProtectData(&value_blob, description.c_str(), &entropy_blob, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, sealed.get())) {
    return Failure{"cannot encrypt the secret: " + last_os_error_text()};
  }
  if (auto made = platform::create_directories(file->parent_path()); !made) {
    return Failure{"cannot store " + path_text(*file) + ": " + made.error()};
  }
  if (auto written = write_file_replacing(*file, std::string(file_head) + sealed.bytes());
      !written) {
    return Failure{"cannot store " + path_text(*file) + ": " + written.error()};
  }
  return {};
}

Result<void> delete_secret(const std::string& application_id, const std::string& item) {
  auto file = item_file(application_id, item);
  if (!file) {
    return file.failure();
  }
  if (!::DeleteFileW(file->c_str())) {
    const DWORD error = ::GetLastError();
    if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
      return Failure{"cannot delete " + path_text(*file) + ": " +
                     os_error_text(static_cast<int>(error))};
    }
  }
  return {};
}

bool secret_service_present() {
  return true;
}

std::string secret_store_description() {
  return "Windows data protection";
}

}  // namespace vediz::platform
