/*
 * Runs the certificate maker and the platform simulator as child processes on POSIX systems. The
 * constructor gives the simulator a pipe as its standard output and blocks until the first line
 * arrives, a JSON object with its addresses. From then on pid_ and output_ own the child and the
 * pipe's read end, and stop() releases both, called by the destructor or by a constructor that
 * fails while reading the addresses.
 */
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "tests/gateway/platform_sim.h"

extern char** environ;

namespace vediz::testing {
namespace {

constexpr int startup_timeout_ms = 10'000;

// The pointers lead into the caller's strings, so the vector must outlive the result and stay
// unchanged while it is used.
std::vector<char*> argv_of(std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  return argv;
}

pid_t spawn(std::vector<std::string> arguments, int stdout_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (stdout_fd >= 0) {
    // The duplicate does not inherit O_CLOEXEC, so it survives the exec while both original pipe
    // ends close in the child.
    posix_spawn_file_actions_adddup2(&actions, stdout_fd, STDOUT_FILENO);
  }
  std::vector<char*> argv = argv_of(arguments);
  pid_t pid = -1;
  const int error = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // posix_spawn returns its error number and need not set errno.
  if (error != 0) {
    throw std::runtime_error("cannot start " + arguments[0] + ": " + std::strerror(error));
  }
  return pid;
}

int wait_for_exit(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A child ended by a signal has no exit code; -1 keeps it apart from success.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The first line the child writes, which the simulator prints once it listens.
std::string read_first_line(int fd) {
  std::string line;
  char character = 0;
  while (true) {
    pollfd ready{fd, POLLIN, 0};
    // The limit applies to the wait for each byte, not to the whole line.
    if (::poll(&ready, 1, startup_timeout_ms) <= 0) {
      throw std::runtime_error("the platform simulator did not report its address in time");
    }
    const ssize_t count = ::read(fd, &character, 1);
    // Zero means end of file: no process holds the write end any more.
    if (count <= 0) {
      throw std::runtime_error("the platform simulator ended before it listened");
    }
    if (character == '\n') {
      return line;
    }
    line += character;
  }
}

}  // namespace

TestTlsFiles make_untrusted_tls_files(const std::filesystem::path& folder) {
  const pid_t pid = spawn({VEDIZ_MAKE_TEST_CERTS, folder.string()}, -1);
  if (wait_for_exit(pid) != 0) {
    throw std::runtime_error("make-test-certs failed");
  }
  return {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

PlatformSim::PlatformSim(const std::vector<std::string>& arguments) {
  std::vector<std::string> command{VEDIZ_PLATFORM_SIM, "--record",
                                   (folder_.path() / "requests.jsonl").string()};
  command.insert(command.end(), arguments.begin(), arguments.end());
  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  try {
    pid_ = spawn(command, pipe_ends[1]);
  } catch (...) {
    ::close(pipe_ends[0]);
    ::close(pipe_ends[1]);
    throw;
  }
  ::close(pipe_ends[1]);
  // With the parent's write end closed, a simulator that dies early leaves no writer, and
  // read_first_line sees end of file instead of waiting for the timeout.
  output_ = pipe_ends[0];
  try {
    const nlohmann::json urls = nlohmann::json::parse(read_first_line(output_));
    http_url_ = urls.at("http").get<std::string>();
    // Without a TLS listener there may be no "https" member, and the url stays empty.
    https_url_ = urls.value("https", "");
  } catch (...) {
    // A constructor that throws gets no destructor call, so the child has to be stopped here.
    stop();
    throw;
  }
}

PlatformSim::~PlatformSim() {
  stop();
}

void PlatformSim::stop() {
  // The guard makes a second call harmless and keeps -1 from kill, which would take it as every
  // process it may signal.
  if (pid_ > 0) {
    ::kill(static_cast<pid_t>(pid_), SIGTERM);
    wait_for_exit(static_cast<pid_t>(pid_));
    pid_ = -1;
  }
  if (output_ >= 0) {
    ::close(output_);
    output_ = -1;
  }
}

// Binding to port 0 makes the system choose a free port, getsockname reads it back, and the socket
// is closed without ever listening.
int closed_loopback_port() {
  const int socket_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // Without a bound socket the port would be 0, which is no port nothing listens on.
  const bool bound = ::bind(socket_fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                     ::getsockname(socket_fd, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  // Saved at once, because close may overwrite errno.
  const int error = errno;
  ::close(socket_fd);
  if (!bound) {
    throw std::runtime_error(std::string("cannot take a loopback port: ") + std::strerror(error));
  }
  return ntohs(address.sin_port);
}

std::optional<AnotherLoopbackHost> another_loopback_host() {
  return AnotherLoopbackHost{{"--host", "127.0.0.2"}, "127.0.0.2"};
}

}  // namespace vediz::testing
