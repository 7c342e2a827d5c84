#include "native/platform/owner_only_file.h"

// Windows keeps such secrets sealed by the data protection API instead (secret_store_windows.cpp);
// a plain file's access list is not made owner-only here.

namespace vediz::platform {
namespace {

Failure not_supported() {
  return Failure{"owner-only files are not supported on this system"};
}

}  // namespace

Result<void> write_owner_only_file(const std::filesystem::path&, std::string_view) {
  return not_supported();
}

Result<std::optional<std::string>> read_owner_only_file(const std::filesystem::path&) {
  return not_supported();
}

Result<void> remove_owner_only_file(const std::filesystem::path&) {
  return not_supported();
}

}  // namespace vediz::platform
