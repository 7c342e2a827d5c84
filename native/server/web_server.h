#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "native/commands/app_handle.h"
#include "native/platform/result.h"
#include "native/provider_process/process_state.h"
#include "native/server/connection_hub.h"
#include "native/server/request_guard.h"
#include "native/server/server_options.h"

namespace vediz::server {

struct PageFile {
  std::string content;
  std::string media_type;
};

// What every connection shares. Outlives the I/O loop; the visibility count is touched only on
// the loop's thread.
struct ServerShared {
  commands::AppHandle& app;
  provider_process::ProviderProcessState& state;
  ConnectionHub& hub;
  GuardSettings guard;
  std::map<std::string, PageFile, std::less<>> page;  // by asset path, the document prepared
  std::string interface_script;
  LogVisibility visibility;
};

// The page files of the embedded table, uncompressed once at start.
Result<std::map<std::string, PageFile, std::less<>>> load_page_files();

// Listens on the address and serves the page, the sign-in exchange and the bridge socket on
// `io`'s thread. Returns the port it listens on (the one asked for, or the system's pick for 0).
class WebServer {
 public:
  virtual ~WebServer() = default;
  virtual std::uint16_t port() const = 0;
  // Stops taking connections; open ones end with the I/O loop.
  virtual void stop_listening() = 0;
};

Result<std::unique_ptr<WebServer>> start_web_server(boost::asio::io_context& io,
                                                    ServerShared& shared,
                                                    const ServerOptions& options);

}  // namespace vediz::server
