#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "native/platform/result.h"
#include "native/server/server_options.h"

namespace vediz::server {

// A listener of its own for Prometheus: `GET /metrics` and nothing else, one request a
// connection, on `io`'s thread. `render` makes the text for each scrape.
class MetricsServer {
 public:
  virtual ~MetricsServer() = default;
  virtual std::uint16_t port() const = 0;
  virtual void stop_listening() = 0;
};

Result<std::unique_ptr<MetricsServer>> start_metrics_server(boost::asio::io_context& io,
                                                            const ListenAddress& address,
                                                            std::optional<std::string> token,
                                                            std::function<std::string()> render);

}  // namespace vediz::server
