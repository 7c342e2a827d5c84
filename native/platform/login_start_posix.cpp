// The start at login of a freedesktop.org session: an entry in the user's autostart folder.

#include <unistd.h>

#include <cerrno>

#include "native/platform/error.h"
#include "native/platform/files.h"
#include "native/platform/login_start.h"
#include "native/platform/login_start_text.h"
#include "native/platform/paths.h"

namespace vediz::platform {
namespace {

// The check, the enabling and the disabling all take their path from here, so they agree on one
// file. Without an absolute configuration folder there is a failure and no fallback to a relative
// path.
Result<std::filesystem::path> entry_file(const LoginStartEntry& entry) {
  const auto folder = login_start_folder();
  if (!folder) {
    return Failure{"no autostart folder: neither XDG_CONFIG_HOME nor the home folder is absolute"};
  }
  return *folder / (entry.application_identifier + ".desktop");
}

}  // namespace

std::optional<std::filesystem::path> login_start_folder() {
  const auto config = user_config_folder();
  return config ? std::optional(*config / "autostart") : std::nullopt;
}

Result<bool> login_start_enabled(const LoginStartEntry& entry) {
  const auto file = entry_file(entry);
  if (!file) {
    return file.failure();
  }
  const auto content = read_file(*file);
  if (!content) {
    return content.failure();  // names the file
  }
  // The result wraps an optional text: when that is empty the answer is a plain false, not a
  // failure, and the text is parsed only when there is one.
  return *content && desktop_entry_active(**content);
}

Result<void> enable_login_start(const LoginStartEntry& entry) {
  const auto file = entry_file(entry);
  if (!file) {
    return file.failure();
  }
  // The text is built before the disk is touched, so an entry that cannot be expressed leaves an
  // earlier one in place.
  const auto text = desktop_entry_text(entry, path_text(entry.program));
  if (!text) {
    return Failure{"cannot write " + path_text(*file) + ": " + text.error()};
  }
  // The folder must exist before the file can be written into it.
  if (auto made = platform::create_directories(file->parent_path()); !made) {
    return Failure{"cannot write " + path_text(*file) + ": " + made.error()};
  }
  if (auto written = write_file_replacing(*file, *text); !written) {
    return Failure{"cannot write " + path_text(*file) + ": " + written.error()};
  }
  return {};
}

Result<void> disable_login_start(const LoginStartEntry& entry) {
  const auto file = entry_file(entry);
  if (!file) {
    return file.failure();
  }
  // ENOENT also covers a missing autostart folder, so disabling before anything was ever enabled
  // succeeds.
  if (::unlink(file->c_str()) != 0 && errno != ENOENT) {
    return Failure{"cannot remove " + path_text(*file) + ": " + last_os_error_text()};
  }
  return {};
}

}  // namespace vediz::platform
