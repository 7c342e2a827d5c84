#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "native/platform/error.h"
#include "native/platform/paths.h"
#include "native/shell/single_instance.h"

namespace vediz::shell {

struct SingleInstance::Native {
  int lock_fd;
  int listen_fd;
};

namespace {

constexpr auto handover_patience = std::chrono::seconds(10);

// `code` is the errno of the failed call, saved before any other call could replace it.
Failure os_failure(const std::string& what, int code) {
  return Failure{what + ": " + platform::os_error_text(code)};
}

// The folder must be ours alone: a folder someone else made or can enter would let them take
// the socket's place.
Result<void> make_private_folder(const std::filesystem::path& folder) {
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    const int error = errno;
    return os_failure("cannot create " + folder.string(), error);
  }
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) {
    const int error = errno;
    return os_failure("cannot inspect " + folder.string(), error);
  }
  if (!S_ISDIR(info.st_mode) || info.st_uid != ::getuid() || (info.st_mode & 077) != 0) {
    return Failure{folder.string() + " is not a folder only this user can enter"};
  }
  return {};
}

Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    return Failure{"socket path too long: " + path.string()};
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  return address;
}

bool write_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const auto n = ::write(fd, data.data() + sent, data.size() - sent);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Reads until the peer closes, or up to one byte past `limit` (enough to tell it was too long).
std::string read_all(int fd, std::size_t limit) {
  std::string data;
  char buffer[4096];
  while (data.size() <= limit) {
    const auto n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      return data;
    }
    data.append(buffer, static_cast<std::size_t>(n));
  }
  return data;
}

// The running instance may hold the lock a moment before it listens; keep trying until then.
Result<void> hand_over(const sockaddr_un& address, const LaterStart& this_start) {
  const auto message = encode_later_start(this_start);
  if (!message) {
    return message.failure();
  }
  const auto deadline = std::chrono::steady_clock::now() + handover_patience;
  for (;;) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      const int error = errno;
      return os_failure("cannot create a socket", error);
    }
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      const bool sent = write_all(fd, *message);
      const int send_error = errno;
      ::shutdown(fd, SHUT_WR);
      read_all(fd, 0);  // the running instance closes once it has read everything
      ::close(fd);
      if (!sent) {
        return os_failure("cannot reach the running instance", send_error);
      }
      return {};
    }
    const int connect_error = errno;
    ::close(fd);
    if (std::chrono::steady_clock::now() > deadline) {
      return os_failure("cannot reach the running instance", connect_error);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

Result<SingleInstance::Claimed> SingleInstance::claim(const std::filesystem::path& folder,
                                                      const LaterStart& this_start) {
  if (auto made = make_private_folder(folder); !made) {
    return made.failure();
  }
  auto address = socket_address(folder / "instance.sock");
  if (!address) {
    return address.failure();
  }
  const auto lock_path = folder / "instance.lock";
  const int lock_fd = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock_fd < 0) {
    const int error = errno;
    return os_failure("cannot open " + lock_path.string(), error);
  }
  // The lock decides who runs; it is released only when the running process ends, so a
  // leftover socket file of a crashed instance is safe to replace.
  if (::flock(lock_fd, LOCK_EX | LOCK_NB) != 0) {
    // Saved before close, which may set errno itself: a lock failure must not be taken for a
    // lock another instance holds, nor the reverse.
    const int lock_error = errno;
    ::close(lock_fd);
    if (lock_error != EWOULDBLOCK) {
      return os_failure("cannot lock " + lock_path.string(), lock_error);
    }
    if (auto handed = hand_over(*address, this_start); !handed) {
      return handed.failure();
    }
    return Claimed(HandedOver{});
  }

  ::unlink(address->sun_path);
  const int listen_fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd < 0 ||
      ::bind(listen_fd, reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0 ||
      ::listen(listen_fd, 16) != 0) {
    const int error = errno;
    auto failure = os_failure("cannot listen on " + std::string(address->sun_path), error);
    if (listen_fd >= 0) {
      ::close(listen_fd);
    }
    ::close(lock_fd);
    return failure;
  }
  return Claimed(std::unique_ptr<SingleInstance>(
      new SingleInstance(std::make_unique<Native>(Native{lock_fd, listen_fd}))));
}

SingleInstance::SingleInstance(std::unique_ptr<Native> native) : native_(std::move(native)) {}

SingleInstance::~SingleInstance() {
  ::close(native_->listen_fd);
  ::close(native_->lock_fd);
}

void SingleInstance::serve(std::function<void(LaterStart)> on_later_start) {
  std::thread([fd = native_->listen_fd, on_later_start = std::move(on_later_start)] {
    for (;;) {
      const int connection = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (connection < 0) {
        if (errno == EINTR || errno == ECONNABORTED) {
          continue;
        }
        return;
      }
      const auto message = read_all(connection, later_start_message_limit);
      ::close(connection);
      // Anyone who can reach the socket could send anything; only a whole message counts.
      if (auto start = decode_later_start(message)) {
        on_later_start(std::move(*start));
      }
    }
  }).detach();
}

std::filesystem::path instance_folder(std::string_view application_identifier) {
  if (auto runtime = platform::user_runtime_folder()) {
    return *runtime / application_identifier;
  }
  // The temporary folder is shared by every user, so the folder name carries ours.
  return platform::temporary_folder() /
         (std::string(application_identifier) + "-" + std::to_string(::getuid()));
}

}  // namespace vediz::shell
