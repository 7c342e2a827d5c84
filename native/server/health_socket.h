#pragma once

#include <boost/asio/io_context.hpp>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native/platform/result.h"

namespace vediz::server {

// Where the running server answers `quillon-server healthcheck`: beside the sign-in file, in the
// user's owner-only folder. Nothing when there is no such folder.
std::optional<std::filesystem::path> health_socket_file();

class HealthListener {
 public:
  virtual ~HealthListener() = default;
  virtual void stop_listening() = 0;
};

// Answers each connection with `answer()` and a line feed, then closes it; on `io`'s thread.
// A socket file left by a server that ended without removing it is replaced.
Result<std::unique_ptr<HealthListener>> start_health_listener(boost::asio::io_context& io,
                                                              const std::filesystem::path& file,
                                                              std::function<std::string()> answer);

// The server's one line, within `limit` in all (connecting and reading).
Result<std::string> ask_health(const std::filesystem::path& file, std::chrono::milliseconds limit);

}  // namespace vediz::server
