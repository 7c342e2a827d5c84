#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>

#include "native/platform/result.h"
#include "native/shell/later_start_message.h"

namespace vediz::shell {

// The one running instance per user and application identifier, keyed on the instance folder.
// On POSIX the first start holds a lock in a folder only the user can enter and listens on a
// socket beside it. On Windows it holds a named mutex derived from the folder and keeps a
// message-only window of the same name. A later start finds the lock taken and passes its
// arguments and working directory to the running instance instead, first letting it take the
// foreground.
class SingleInstance {
 public:
  struct HandedOver {};
  // The running instance has an administrator's rights (Windows), which put its lock and its
  // window out of this start's reach: it can be neither asked to show itself nor replaced.
  struct RunningAsAdministrator {};
  using Claimed = std::variant<std::unique_ptr<SingleInstance>, HandedOver, RunningAsAdministrator>;

  // Makes this process the running instance, or hands `this_start` to the running one.
  static Result<Claimed> claim(const std::filesystem::path& folder, const LaterStart& this_start);

  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;
  ~SingleInstance();

  // Calls `on_later_start` from a thread of its own for every later start, those that arrived
  // before this call included. Called once.
  void serve(std::function<void(LaterStart)> on_later_start);

 private:
  struct Native;
  explicit SingleInstance(std::unique_ptr<Native> native);

  std::unique_ptr<Native> native_;
};

// POSIX: $XDG_RUNTIME_DIR/<id>, else <temporary folder>/<id>-<user id>.
// Windows: <the user's local application data>/<id>, else <the user's temporary folder>/<id>.
std::filesystem::path instance_folder(std::string_view application_identifier);

}  // namespace vediz::shell
