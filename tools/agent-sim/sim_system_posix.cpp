/*
 * Carries out the agent's process, descriptor and file operations with POSIX calls. Failures come
 * back as values, either error text taken from errno, false or an empty optional, and callers
 * decide what to do. Text and paths pass through as plain bytes, without conversion. Descriptors
 * opened here close on exec, but a child that only forks still holds them.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/agent-sim/sim_system.h"

namespace agent_sim {

void prepare_agent_process() {
  // A desktop that went away must not take the agent with it: failed writes are ignored and
  // the control file still ends the run.
  std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): fails only for an unknown signal
}

std::vector<std::string> command_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

std::optional<std::string> environment_variable(std::string_view name) {
  // getenv needs a terminated name, which a string_view does not promise, hence the temporary
  // string. A variable set to nothing returns an empty string, not an absent value.
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::filesystem::path path_from_utf8(std::string_view text) {
  return std::filesystem::path(text);
}

std::string path_to_utf8(const std::filesystem::path& path) {
  return path.string();
}

std::tm utc_calendar_time(std::time_t time) {
  std::tm utc{};
  gmtime_r(&time, &utc);
  return utc;
}

int standard_descriptor(bool error_stream) {
  return error_stream ? STDERR_FILENO : STDOUT_FILENO;
}

// write may take fewer bytes than offered, so the loop goes on with the rest: if 60 of 100 are
// taken, the next call offers 40. An interrupted call is repeated unchanged. On false, part of the
// text may already have been written.
bool write_all(int descriptor, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(descriptor, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

OpenedFile open_for_writing(const std::filesystem::path& path, bool append) {
  const int mode = append ? O_APPEND : O_TRUNC;
  // O_APPEND moves each write to the current end of the file, even if another process has added to
  // it. The permissions 0644 apply only to a newly created file and are reduced by the umask.
  const int descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | mode | O_CLOEXEC, 0644);
  if (descriptor < 0) {
    return {-1, std::strerror(errno)};
  }
  return {descriptor, {}};
}

bool close_descriptor(int descriptor) {
  return ::close(descriptor) == 0;
}

std::optional<std::string> replace_by(const std::filesystem::path& source,
                                      const std::filesystem::path& target) {
  // rename swaps the name atomically, so readers see the old file or the new one, never a gap. It
  // fails when the two paths are on different file systems.
  if (::rename(source.c_str(), target.c_str()) != 0) {
    return std::strerror(errno);
  }
  return std::nullopt;
}

std::optional<std::string> remove_file(const std::filesystem::path& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) {
    return std::nullopt;
  }
  return std::strerror(errno);
}

void redirect_to_null_device(int descriptor) {
  // dup2 closes the old target and puts the null device in its place in one step. The copy does
  // not carry the close-on-exec flag, so it stays open across an exec.
  const int null_device = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null_device >= 0) {
    ::dup2(null_device, descriptor);
    ::close(null_device);
  } else {
    ::close(descriptor);
  }
}

std::optional<FileIdentity> identify_file(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    return std::nullopt;
  }
  // Seconds and nanoseconds are merged into one count: 2 s and 5 ns become 2000000005. Two
  // rewrites of equal size within a second can thus still differ.
  return FileIdentity{
      static_cast<std::uint64_t>(status.st_dev), static_cast<std::uint64_t>(status.st_ino),
      static_cast<std::uint64_t>(status.st_size),
      static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1'000'000'000 + status.st_mtim.tv_nsec};
}

}  // namespace agent_sim
