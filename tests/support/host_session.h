#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace vediz::testing {

using namespace std::chrono_literals;

// Drives the real `native-host` program over its stdin/stdout JSON lines.
class HostSession {
 public:
  // `environment` is applied on top of this process's environment; with `unset_empty`, a
  // variable given as "" is removed instead. `program` defaults to the built host.
  explicit HostSession(const std::map<std::string, std::string>& environment = {},
                       const std::filesystem::path& program = {}, bool unset_empty = false);
  ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // Sends a command and returns its id.
  int send(const std::string& command, nlohmann::json arguments = nlohmann::json::object());
  void send_raw(const std::string& line);

  // The reply to `id`; fails the test (throws) when none arrives in time.
  nlohmann::json reply(int id, std::chrono::milliseconds timeout = 20s);
  nlohmann::json call(const std::string& command,
                      nlohmann::json arguments = nlohmann::json::object());

  // The next event payload matching the predicate, skipping (but keeping) earlier ones.
  nlohmann::json wait_for_event(const std::function<bool(const nlohmann::json&)>& matches,
                                std::chrono::milliseconds timeout = 20s);
  std::vector<nlohmann::json> events() const;
  // Every output line in arrival order (replies and events).
  std::vector<nlohmann::json> lines() const;

  // Closes the host's input and waits for it to end; returns its exit code.
  int close_and_wait(std::chrono::milliseconds timeout = 20s);

 private:
  void read_output();

  int pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  int next_id_ = 1;
  std::thread reader_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<nlohmann::json> lines_;
  bool closed_ = false;
};

}  // namespace vediz::testing
