#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>

#include "native/platform/descriptor_io_posix.h"
#include "native/platform/error.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::platform {

Result<void> write_all(int fd, std::string_view bytes) {
  std::size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t count = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure{last_os_error_text()};
    }
    written += static_cast<std::size_t>(count);
  }
  return {};
}

Result<std::string> read_to_end(int fd) {
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t count = ::read(fd, buffer, sizeof buffer);
    if (count < 0) {
      if (errno == EINTR) {
        continue;
      }
      return Failure{last_os_error_text()};
    }
    if (count == 0) {
      return content;
    }
    content.append(buffer, static_cast<std::size_t>(count));
  }
}

Result<void> create_directories(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    return Failure{os_error_text(error)};
  }
  return {};
}

namespace {

// Unique within this process by the counter and across processes by the process id; O_EXCL
// still refuses a name someone else took, and the next one is tried.
std::filesystem::path temporary_sibling(const std::filesystem::path& file) {
  static std::atomic<unsigned> counter{0};
  auto name = file.filename().native();
  name += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
  return file.parent_path() / name;
}

// The descriptor is closed on every path out, and the temporary file removed unless it was moved.
class TemporaryFile {
 public:
  explicit TemporaryFile(const std::filesystem::path& target, mode_t mode) {
    for (int attempt = 0; attempt < 100; ++attempt) {
      path_ = temporary_sibling(target);
      fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
      if (fd_ >= 0) {
        created_ = true;
        return;
      }
      if (errno != EEXIST) {
        return;
      }
    }
  }
  ~TemporaryFile() {
    close();
    if (created_ && !moved_) {
      ::unlink(path_.c_str());
    }
  }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool opened() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::filesystem::path& path() const { return path_; }
  bool close() {
    if (fd_ < 0) {
      return true;
    }
    const bool closed = ::close(fd_) == 0;
    fd_ = -1;
    return closed;
  }
  void mark_moved() { moved_ = true; }

 private:
  std::filesystem::path path_;
  int fd_ = -1;
  // Only a file this made is removed, never one of that name someone else holds.
  bool created_ = false;
  bool moved_ = false;
};

// Makes the rename itself durable. A file system that cannot flush a folder says so with EINVAL;
// the rename has then been done as well as that system allows.
Result<void> sync_folder(const std::filesystem::path& folder) {
  const auto path = folder.empty() ? std::filesystem::path(".") : folder;
  const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) {
    return Failure{last_os_error_text()};
  }
  const bool synced = ::fsync(fd) == 0 || errno == EINVAL;
  const int error = errno;
  ::close(fd);
  if (!synced) {
    return Failure{os_error_text(error)};
  }
  return {};
}

}  // namespace

// The replacement keeps the replaced file's permission bits, so a file the user narrowed to
// themselves does not widen again on the next write.
Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view content) {
  mode_t mode = 0644;
  bool keep_mode = false;
  struct stat existing {};
  if (::stat(file.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    mode = existing.st_mode & 07777;
    keep_mode = true;
  }
  TemporaryFile temporary(file, mode);
  if (!temporary.opened()) {
    return Failure{last_os_error_text()};
  }
  // The mode given to open passes through the umask; the kept one is set exactly.
  if (keep_mode && ::fchmod(temporary.fd(), mode) != 0) {
    return Failure{last_os_error_text()};
  }
  if (auto written = write_all(temporary.fd(), content); !written) {
    return written;
  }
  if (::fsync(temporary.fd()) != 0 || !temporary.close()) {
    return Failure{last_os_error_text()};
  }
  if (::rename(temporary.path().c_str(), file.c_str()) != 0) {
    return Failure{last_os_error_text()};
  }
  temporary.mark_moved();
  return sync_folder(file.parent_path());
}

Result<void> rename_without_replacing(const std::filesystem::path& from,
                                      const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
    return sync_folder(to.parent_path());
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return Failure{last_os_error_text()};
  }
  // A file system without that rename: a second link fails when the name is taken just as well.
  if (::link(from.c_str(), to.c_str()) != 0) {
    return Failure{last_os_error_text()};
  }
  if (::unlink(from.c_str()) != 0) {
    const int error = errno;
    ::unlink(to.c_str());
    return Failure{os_error_text(error)};
  }
  return sync_folder(to.parent_path());
}

Result<std::optional<std::string>> read_file(const std::filesystem::path& file) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) {
      return std::optional<std::string>();
    }
    return Failure{"cannot read " + path_text(file) + ": " + last_os_error_text()};
  }
  auto content = read_to_end(fd);
  ::close(fd);
  if (!content) {
    return Failure{"cannot read " + path_text(file) + ": " + content.error()};
  }
  return std::optional<std::string>(std::move(*content));
}

bool path_exists(const std::filesystem::path& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

}  // namespace vediz::platform
