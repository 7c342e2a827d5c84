#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "native/platform/result.h"

namespace vediz::gateway {

struct HttpRequest {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;
  std::vector<std::string> headers;  // "name: value"
  std::string body;                  // sent with a POST only
};

struct HttpResponse {
  long status = 0;
  std::string body;  // empty when the final status is outside 200 to 299: nobody reads it
};

struct TransferLimits {
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds total_timeout;
};

// A platform that accepts a connection and never answers must not hold the page's start flow
// for good; both limits are generous for a slow network.
inline constexpr TransferLimits platform_transfer_limits{std::chrono::seconds(10),
                                                         std::chrono::seconds(30)};

// Sends one request on a client of its own: certificates verified against the system trust
// store, http and https only, redirects followed. A transport failure reads
// "error sending request for url (<url>): <the client's message>".
Result<HttpResponse> perform_transfer(const HttpRequest& request,
                                      const TransferLimits& limits = platform_transfer_limits);

}  // namespace vediz::gateway
