/*
 * Works out base folders from environment variables, with the user database behind HOME, and keeps
 * no state between calls. Every such value passes through usable_base, so a relative one is
 * treated like an unset one. The config, data and cache folders share one lookup that falls back
 * to the home folder, while the runtime folder has no fallback. Nothing is created or checked for
 * existence.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "native/platform/environment.h"
#include "native/platform/error.h"
#include "native/platform/paths.h"

namespace vediz::platform {
namespace {

// Only an absolute folder can be a base: a relative one would make every path built on it
// depend on the working directory (the base directory specification says to ignore it).
std::optional<std::filesystem::path> usable_base(const char* value) {
  // An empty value fails this test too, since its first character is the nul.
  if (value == nullptr || value[0] != '/') {
    return std::nullopt;
  }
  return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> home_folder() {
  if (auto home = environment_variable("HOME")) {
    if (auto base = usable_base(home->c_str())) {
      return base;
    }
  }
  // Holds the strings that `entry` points into, so it must live until usable_base has copied
  // pw_dir into a path.
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  // An unknown user is no error to getpwuid_r: it returns 0 and leaves `found` null, so both are
  // tested.
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr) {
    return usable_base(found->pw_dir);
  }
  return std::nullopt;
}

namespace {

// $<variable> when it is absolute, else the home folder joined with `below_home`.
std::optional<std::filesystem::path> per_user_folder(const std::string& variable,
                                                     const std::filesystem::path& below_home) {
  if (auto configured = environment_variable(variable)) {
    if (auto base = usable_base(configured->c_str())) {
      return base;
    }
  }
  if (auto home = home_folder()) {
    // `below_home` must stay relative, as joining an absolute path would discard the home folder.
    // With home /home/user, ".cache" gives /home/user/.cache.
    return *home / below_home;
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  // The error_code overload reports a failure, such as /proc not being mounted, without throwing.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return Failure{os_error_text(error)};
  }
  return path;
}

std::optional<std::filesystem::path> user_config_folder() {
  return per_user_folder("XDG_CONFIG_HOME", ".config");
}

std::optional<std::filesystem::path> user_data_folder() {
  return per_user_folder("XDG_DATA_HOME", ".local/share");
}

std::optional<std::filesystem::path> user_cache_folder() {
  return per_user_folder("XDG_CACHE_HOME", ".cache");
}

std::optional<std::filesystem::path> user_runtime_folder() {
  const auto runtime = environment_variable("XDG_RUNTIME_DIR");
  return runtime ? usable_base(runtime->c_str()) : std::nullopt;
}

std::filesystem::path temporary_folder() {
  const auto temporary = environment_variable("TMPDIR");
  // Both an unset and a relative TMPDIR end at /tmp: "work" is refused by usable_base and value_or
  // steps in.
  return temporary ? usable_base(temporary->c_str()).value_or("/tmp") : "/tmp";
}

std::filesystem::path path_from_text(std::string_view text) {
  return std::filesystem::path(text);
}

std::string path_text(const std::filesystem::path& path) {
  return path.native();
}

std::string program_file_name(const std::string& stem) {
  return stem;
}

}  // namespace vediz::platform
