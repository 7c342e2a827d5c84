// The Windows tests run under Wine, and the simulator is a Python program of the build machine.
// Wine starts a Unix program when CreateProcessW is given one, but hands back no process handle
// and no pipe, so the simulator is started through a Unix shell that writes its process id and
// its output to files, and stopped with the Unix kill.

#include "tests/gateway/platform_sim.h"

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "native/platform/utf16_text.h"

namespace vediz::testing {
namespace {

constexpr auto startup_timeout = std::chrono::seconds(10);
constexpr auto certificate_timeout = std::chrono::seconds(30);
constexpr auto stop_timeout = std::chrono::seconds(5);
constexpr auto poll_interval = std::chrono::milliseconds(20);

// The build machine's path of a Windows path, from Wine's own export.
std::string unix_path(const std::filesystem::path& path) {
  using UnixFileName = char*(__cdecl*)(const wchar_t*);
  const FARPROC export_address =
      GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
  if (export_address == nullptr) {
    throw std::runtime_error(
        "the platform simulator needs Wine: wine_get_unix_file_name is missing");
  }
  UnixFileName unix_file_name = nullptr;
  std::memcpy(&unix_file_name, &export_address, sizeof(unix_file_name));
  char* name = unix_file_name(path.wstring().c_str());
  if (name == nullptr) {
    throw std::runtime_error("no Unix path for " + path.string());
  }
  std::string result(name);
  HeapFree(GetProcessHeap(), 0, name);
  return result;
}

std::string shell_quoted(const std::string& text) {
  if (text.find_first_of("'\"\\") != std::string::npos) {
    throw std::runtime_error("cannot pass to the Unix shell: " + text);
  }
  return "'" + text + "'";
}

// Starts `script` in the build machine's /bin/sh and returns without waiting for it.
void start_unix_shell(const std::string& script) {
  std::wstring command_line =
      platform::widen("/bin/sh -c \"PATH=/usr/bin:/bin; export PATH; " + script + "\"");
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &process)) {
    throw std::runtime_error("cannot start the Unix shell, error " +
                             std::to_string(GetLastError()));
  }
  if (process.hProcess != nullptr) {
    CloseHandle(process.hProcess);
  }
  if (process.hThread != nullptr) {
    CloseHandle(process.hThread);
  }
}

// The file's first line once it is complete, or nothing when `timeout` passes first.
std::optional<std::string> wait_for_line(const std::filesystem::path& file,
                                         std::chrono::steady_clock::duration timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < end) {
    const std::string content = read_file(file);
    if (const std::size_t newline = content.find('\n'); newline != std::string::npos) {
      return content.substr(0, newline);
    }
    std::this_thread::sleep_for(poll_interval);
  }
  return std::nullopt;
}

// Whether the Unix process still runs: a zombie has ended, whoever reaps it.
bool unix_process_running(long pid) {
  std::ifstream status("Z:\\proc\\" + std::to_string(pid) + "\\stat");
  std::string line;
  if (!std::getline(status, line)) {
    return false;
  }
  const std::size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.find(" Z ", name_end) != name_end + 1;
}

// The https listener by name: Wine's WinHTTP refuses any certificate for an IP address.
std::string by_host_name(std::string url) {
  const std::string loopback = "://127.0.0.1:";
  if (const std::size_t at = url.find(loopback); at != std::string::npos) {
    url.replace(at, loopback.size(), "://localhost:");
  }
  return url;
}

}  // namespace

TestTlsFiles make_untrusted_tls_files(const std::filesystem::path& folder) {
  const std::filesystem::path done = folder / "make-test-certs.exit";
  start_unix_shell(shell_quoted(VEDIZ_MAKE_TEST_CERTS) + " " + shell_quoted(unix_path(folder)) +
                   " >/dev/null 2>&1; echo $? > " + shell_quoted(unix_path(done)));
  const std::optional<std::string> exit_code = wait_for_line(done, certificate_timeout);
  if (exit_code != "0") {
    throw std::runtime_error("make-test-certs failed");
  }
  return {folder / "ca.pem", folder / "server.pem", folder / "server.key"};
}

PlatformSim::PlatformSim(const std::vector<std::string>& arguments) {
  const std::string folder = unix_path(folder_.path());
  std::string command = "echo $$ > " + shell_quoted(folder + "/sim.pid") + "; exec " +
                        shell_quoted(VEDIZ_PLATFORM_SIM) + " --record " +
                        shell_quoted(folder + "/requests.jsonl");
  bool file_follows = false;
  for (const std::string& argument : arguments) {
    // Certificate files are named by their Windows paths here.
    command += ' ';
    command += shell_quoted(file_follows ? unix_path(argument) : argument);
    file_follows = argument == "--cert" || argument == "--key";
  }
  command += " > " + shell_quoted(folder + "/sim.out") + " 2> " + shell_quoted(folder + "/sim.err");
  start_unix_shell(command);
  const std::optional<std::string> pid = wait_for_line(folder_.path() / "sim.pid", startup_timeout);
  if (pid) {
    pid_ = std::stol(*pid);
  }
  try {
    const std::optional<std::string> line =
        wait_for_line(folder_.path() / "sim.out", startup_timeout);
    if (!line) {
      throw std::runtime_error("the platform simulator did not report its address in time: " +
                               read_file(folder_.path() / "sim.err"));
    }
    const nlohmann::json urls = nlohmann::json::parse(*line);
    http_url_ = urls.at("http").get<std::string>();
    https_url_ = by_host_name(urls.value("https", ""));
  } catch (...) {
    stop();
    throw;
  }
}

PlatformSim::~PlatformSim() {
  stop();
}

void PlatformSim::stop() {
  if (pid_ <= 0) {
    return;
  }
  start_unix_shell("kill -TERM " + std::to_string(pid_));
  const auto end = std::chrono::steady_clock::now() + stop_timeout;
  while (unix_process_running(pid_) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(poll_interval);
  }
  pid_ = -1;
}

int closed_loopback_port() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  const SOCKET socket_handle = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof(address);
  ::bind(socket_handle, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(socket_handle, reinterpret_cast<sockaddr*>(&address), &length);
  ::closesocket(socket_handle);
  WSACleanup();
  return ntohs(address.sin_port);
}

std::optional<AnotherLoopbackHost> another_loopback_host() {
  char name[256] = {};
  DWORD size = sizeof(name);
  if (!GetComputerNameExA(ComputerNameDnsHostname, name, &size) || size == 0 ||
      std::string_view(name) == "localhost") {
    return std::nullopt;
  }
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  addrinfo hints{};
  hints.ai_family = AF_INET;
  addrinfo* found = nullptr;
  bool loopback = false;
  if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
      loopback = loopback || ntohl(address->sin_addr.s_addr) == INADDR_LOOPBACK;
    }
    freeaddrinfo(found);
  }
  WSACleanup();
  if (!loopback) {
    return std::nullopt;
  }
  return AnotherLoopbackHost{{}, name};
}

}  // namespace vediz::testing
