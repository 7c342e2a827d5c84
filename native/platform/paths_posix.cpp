#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "native/platform/environment.h"
#include "native/platform/error.h"
#include "native/platform/paths.h"

namespace vediz::platform {
namespace {

std::optional<std::filesystem::path> home_folder() {
  if (auto home = environment_variable("HOME"); home && !home->empty()) {
    return std::filesystem::path(*home);
  }
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 &&
      found != nullptr && found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
    return std::filesystem::path(found->pw_dir);
  }
  return std::nullopt;
}

}  // namespace

Result<std::filesystem::path> current_executable_path() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    return Failure{os_error_text(error)};
  }
  return path;
}

std::optional<std::filesystem::path> user_config_folder() {
  // The base directory specification says a relative value is to be ignored.
  if (auto configured = environment_variable("XDG_CONFIG_HOME");
      configured && !configured->empty() && configured->front() == '/') {
    return std::filesystem::path(*configured);
  }
  if (auto home = home_folder()) {
    return *home / ".config";
  }
  return std::nullopt;
}

std::string program_file_name(const std::string& stem) {
  return stem;
}

}  // namespace vediz::platform
