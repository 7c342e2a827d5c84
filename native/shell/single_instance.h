#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "native/platform/result.h"

namespace vediz::shell {

// What a later start of the program hands to the running one.
struct LaterStart {
  std::vector<std::string> arguments;
  std::string working_directory;
};

// The one running instance per user and application identifier. The first start holds a lock
// in a folder only the user can enter and listens on a socket beside it; a later start finds the
// lock taken and passes its arguments and working directory over that socket instead.
class SingleInstance {
 public:
  struct HandedOver {};
  using Claimed = std::variant<std::unique_ptr<SingleInstance>, HandedOver>;

  // Makes this process the running instance, or hands `this_start` to the running one.
  static Result<Claimed> claim(const std::filesystem::path& folder, const LaterStart& this_start);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Calls `on_later_start` from a thread of its own for every later start, until the process
  // ends.
  void serve(std::function<void(LaterStart)> on_later_start);

 private:
  SingleInstance(int lock_fd, int listen_fd) : lock_fd_(lock_fd), listen_fd_(listen_fd) {}

  int lock_fd_;
  int listen_fd_;
};

// $XDG_RUNTIME_DIR/<id>, else <temporary folder>/<id>-<user id>.
std::filesystem::path instance_folder(std::string_view application_identifier);

}  // namespace vediz::shell
