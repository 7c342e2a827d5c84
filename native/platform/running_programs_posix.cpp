#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "native/platform/error.h"
#include "native/platform/running_programs.h"

namespace vediz::platform {
namespace {

struct DirectoryClose {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

bool is_process_id(std::string_view name) {
  return !name.empty() && name.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string file_name_of(std::string_view path) {
  const auto slash = path.rfind('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

// What readlink() says of /proc/<pid>/exe: the program's file name, "not permitted" (another
// user's process), or nothing (a kernel thread, a zombie, a process that has just ended).
enum class LinkAnswer { named, not_permitted, none };

LinkAnswer read_executable_name(const std::string& folder, std::string& name) {
  char target[PATH_MAX];
  const ssize_t length = ::readlink((folder + "/exe").c_str(), target, sizeof target);
  if (length < 0) {
    return errno == EACCES || errno == EPERM ? LinkAnswer::not_permitted : LinkAnswer::none;
  }
  std::string_view path(target, static_cast<size_t>(length));
  // A program whose file was replaced or removed while it runs (an update) keeps running under
  // its old name; the kernel marks the link's target so.
  constexpr std::string_view deleted_mark = " (deleted)";
  if (path.size() > deleted_mark.size() && path.ends_with(deleted_mark)) {
    path.remove_suffix(deleted_mark.size());
  }
  name = file_name_of(path);
  return name.empty() ? LinkAnswer::none : LinkAnswer::named;
}

std::optional<std::string> read_command_name(const std::string& folder) {
  const int descriptor = ::open((folder + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
  if (descriptor < 0) {
    return std::nullopt;
  }
  char text[64];
  const ssize_t length = ::read(descriptor, text, sizeof text);
  ::close(descriptor);
  if (length <= 0) {
    return std::nullopt;
  }
  std::string name(text, static_cast<size_t>(length));
  if (name.back() == '\n') {
    name.pop_back();
  }
  if (name.empty()) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

Result<std::vector<std::string>> running_program_names() {
  const std::unique_ptr<DIR, DirectoryClose> processes(::opendir("/proc"));
  if (!processes) {
    return Failure{"cannot list the running programs: " + last_os_error_text()};
  }
  std::set<std::string> names;
  // glibc's readdir is safe on a stream no other thread reads, as this call's own.
  // NOLINTNEXTLINE(concurrency-mt-unsafe): see above
  while (const dirent* entry = ::readdir(processes.get())) {
    if (!is_process_id(entry->d_name)) {
      continue;
    }
    const std::string folder = std::string("/proc/") + entry->d_name;
    std::string name;
    switch (read_executable_name(folder, name)) {
      case LinkAnswer::named:
        names.insert(std::move(name));
        break;
      case LinkAnswer::not_permitted:
        if (auto command = read_command_name(folder)) {
          names.insert(std::move(*command));
        }
        break;
      case LinkAnswer::none:
        break;
    }
  }
  return std::vector<std::string>(names.begin(), names.end());
}

std::optional<std::filesystem::path> program_of_process(std::uint32_t pid) {
  char target[PATH_MAX];
  const std::string link = "/proc/" + std::to_string(pid) + "/exe";
  const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
  if (length <= 0 || static_cast<std::size_t>(length) >= sizeof target) {
    return std::nullopt;
  }
  std::string_view path(target, static_cast<std::size_t>(length));
  // The kernel marks a program file removed or replaced since (an upgrade) this way.
  constexpr std::string_view removed = " (deleted)";
  if (path.size() > removed.size() && path.substr(path.size() - removed.size()) == removed) {
    path.remove_suffix(removed.size());
  }
  return std::filesystem::path(std::string(path));
}

}  // namespace vediz::platform
