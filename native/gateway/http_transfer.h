#pragma once

#include <chrono>
#include <cstddef>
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

// No platform answer comes near this; a longer one is refused rather than held in memory.
inline constexpr std::size_t max_response_body_bytes = std::size_t{16} << 20;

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
// "error sending request for url (<url>): <the client's message>". The final status is settled
// as soon as its headers are in: a failing one is returned without waiting for its body, and
// a success whose body breaks off, times out or passes max_response_body_bytes fails with
// body_decoding_failure_text.
Result<HttpResponse> perform_transfer(const HttpRequest& request,
                                      const TransferLimits& limits = platform_transfer_limits);

#ifdef _WIN32
// The system's text for a WinHTTP error code (or a system error code), which follows the URL in
// a transport failure.
std::string transport_error_text(unsigned long code);
#endif

}  // namespace vediz::gateway
