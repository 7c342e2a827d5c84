#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

#include "native/platform/descriptor_io_posix.h"
#include "native/platform/error.h"
#include "native/platform/owner_only_file.h"
#include "native/platform/paths.h"

namespace vediz::platform {
namespace {

constexpr mode_t owner_only_file_mode = 0600;
constexpr mode_t owner_only_folder_mode = 0700;
// Any of these bits lets someone else see or change the content.
constexpr mode_t shared_access_bits = S_IRGRP | S_IWGRP | S_IROTH | S_IWOTH;

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) {
      ::close(fd_);
    }
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now, reporting what close reports: a delayed write error can surface only here.
  bool close() {
    const int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

Result<void> create_owner_only_folders(const std::filesystem::path& folder) {
  if (folder.empty()) {
    return {};
  }
  struct stat info {};
  if (::stat(folder.c_str(), &info) == 0) {
    if (!S_ISDIR(info.st_mode)) {
      return Failure{path_text(folder) + " is not a folder"};
    }
    return {};
  }
  if (errno != ENOENT) {
    return Failure{"cannot open the folder " + path_text(folder) + ": " + last_os_error_text()};
  }
  if (auto parent = create_owner_only_folders(folder.parent_path()); !parent) {
    return parent;
  }
  if (::mkdir(folder.c_str(), owner_only_folder_mode) != 0 && errno != EEXIST) {
    return Failure{"cannot create the folder " + path_text(folder) + ": " + last_os_error_text()};
  }
  return {};
}

// A name beside the file that nobody else has taken; hidden, so folder listings pass it over.
std::string temporary_name_for(const std::filesystem::path& file) {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  char suffix[17];
  // NOLINTNEXTLINE(cert-err33-c): sixteen hex digits and the nul fill the buffer exactly
  std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(generator()));
  return "." + file.filename().native() + ".new-" + suffix;
}

// Opens a new temporary file in the folder. O_EXCL and O_NOFOLLOW: a name someone else planted,
// as a file or as a link pointing elsewhere, is never written through.
Result<std::string> create_temporary_file(int folder_fd, const std::filesystem::path& file,
                                          int& fd) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string name = temporary_name_for(file);
    fd = ::openat(folder_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                  owner_only_file_mode);
    if (fd >= 0) {
      return name;
    }
    if (errno != EEXIST) {
      return Failure{last_os_error_text()};
    }
  }
  return Failure{"no free temporary name beside it"};
}

Result<void> replace_through_temporary(int folder_fd, const std::filesystem::path& file,
                                       std::string_view bytes) {
  int raw_fd = -1;
  auto temporary = create_temporary_file(folder_fd, file, raw_fd);
  if (!temporary) {
    return temporary.failure();
  }
  Descriptor fd(raw_fd);
  auto finish = [&]() -> Result<void> {
    // The umask may have taken bits away, never added them; set the mode exactly all the same.
    if (::fchmod(fd.get(), owner_only_file_mode) != 0) {
      return Failure{last_os_error_text()};
    }
    if (auto written = write_all(fd.get(), bytes); !written) {
      return written;
    }
    if (::fsync(fd.get()) != 0 || !fd.close()) {
      return Failure{last_os_error_text()};
    }
    if (::renameat(folder_fd, temporary->c_str(), folder_fd, file.filename().c_str()) != 0) {
      return Failure{last_os_error_text()};
    }
    return {};
  };
  auto finished = finish();
  if (!finished) {
    ::unlinkat(folder_fd, temporary->c_str(), 0);
  }
  return finished;
}

}  // namespace

Result<void> write_owner_only_file(const std::filesystem::path& file, std::string_view bytes) {
  const auto failed = [&](const std::string& reason) {
    return Failure{"cannot write " + path_text(file) + ": " + reason};
  };
  if (!file.has_filename()) {
    return failed("not a file name");
  }
  const auto folder = file.parent_path();
  if (auto made = create_owner_only_folders(folder); !made) {
    return failed(made.error());
  }
  const Descriptor folder_fd(
      ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder_fd.valid()) {
    return failed(last_os_error_text());
  }
  if (auto replaced = replace_through_temporary(folder_fd.get(), file, bytes); !replaced) {
    return failed(replaced.error());
  }
  // The rename lives in the folder: without this a crash could bring the old file back.
  if (::fsync(folder_fd.get()) != 0) {
    return failed(last_os_error_text());
  }
  return {};
}

Result<std::optional<std::string>> read_owner_only_file(const std::filesystem::path& file) {
  const auto text = path_text(file);
  // O_NONBLOCK: a named pipe planted at the path must not hold the read up; it is refused below.
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) {
    if (errno == ENOENT) {
      return std::optional<std::string>();
    }
    if (errno == ELOOP) {
      return Failure{text + " is a symbolic link; refusing to read it"};
    }
    return Failure{"cannot read " + text + ": " + last_os_error_text()};
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) {
    return Failure{"cannot read " + text + ": " + last_os_error_text()};
  }
  if (!S_ISREG(info.st_mode)) {
    return Failure{text + " is not a regular file; refusing to read it"};
  }
  if (info.st_uid != ::geteuid()) {
    return Failure{text + " belongs to another user; refusing to read it"};
  }
  if ((info.st_mode & shared_access_bits) != 0) {
    char mode[8];
    // NOLINTNEXTLINE(cert-err33-c): at most four octal digits, in a buffer of eight
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
    return Failure{"permissions " + std::string(mode) + " for " + text +
                   " are too open: group or others may read or write it; run chmod 600 " + text};
  }
  auto content = read_to_end(fd.get());
  if (!content) {
    return Failure{"cannot read " + text + ": " + content.error()};
  }
  return std::optional<std::string>(std::move(*content));
}

Result<void> remove_owner_only_file(const std::filesystem::path& file) {
  if (::unlink(file.c_str()) != 0 && errno != ENOENT) {
    return Failure{"cannot remove " + path_text(file) + ": " + last_os_error_text()};
  }
  return {};
}

}  // namespace vediz::platform
