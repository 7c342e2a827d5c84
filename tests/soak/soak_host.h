#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace vediz::soak {

// The real `native-host` program, driven over its JSON lines from one thread. Output lines are
// handed out once, in order, so a long run costs no more per line than a short one.
class SoakHost {
 public:
  SoakHost(const std::filesystem::path& program,
           const std::map<std::string, std::string>& environment);
  ~SoakHost();
  SoakHost(const SoakHost&) = delete;
  SoakHost& operator=(const SoakHost&) = delete;

  pid_t pid() const { return pid_; }

  // Sends a command and returns its id.
  int send(const std::string& command, nlohmann::json arguments = nlohmann::json::object());

  // The next output line, or nothing when none came by the deadline. Throws when the host's
  // output ended.
  std::optional<nlohmann::json> next_line(std::chrono::steady_clock::time_point deadline);

  // Closes the host's input and waits (bounded) for it to end; returns its exit code, or -1 when
  // a signal ended it. Throws when it has to be killed.
  int close_and_wait(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int input_fd_ = -1;
  int output_fd_ = -1;
  int next_id_ = 1;
  std::string pending_;
};

}  // namespace vediz::soak
