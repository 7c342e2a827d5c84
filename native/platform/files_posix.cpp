#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

Result<void> write_file_replacing(const std::filesystem::path& file, std::string_view content) {
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return Failure{last_os_error_text()};
  }
  if (auto written = write_all(fd, content); !written) {
    ::close(fd);
    return written;
  }
  if (::close(fd) != 0) {
    return Failure{last_os_error_text()};
  }
  return {};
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
