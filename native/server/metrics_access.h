#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vediz::server {

inline constexpr std::string_view metrics_path = "/metrics";

struct MetricsRequest {
  std::string_view method;
  std::string_view target;
  std::optional<std::string_view> authorization;  // the header as sent
  bool upgrade = false;                           // asks to switch protocols (a WebSocket)
};

enum class MetricsReply {
  metrics,       // 200 with the text (a HEAD without it)
  not_found,     // 404: anything but the metrics, never the page or the bridge
  not_allowed,   // 405: the metrics with a method other than GET or HEAD
  unauthorized,  // 401 with `WWW-Authenticate: Bearer`
};

// What the metrics listener answers. With a token, only "Bearer <token>" passes; the token is
// compared in time that does not depend on where it differs.
MetricsReply metrics_reply(const MetricsRequest& request, const std::optional<std::string>& token);

}  // namespace vediz::server
