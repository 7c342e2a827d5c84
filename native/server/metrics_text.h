#pragma once

#include <string>
#include <string_view>

#include "native/server/server_status.h"

namespace vediz::server {

inline constexpr std::string_view metrics_content_type = "text/plain; version=0.0.4; charset=utf-8";

// The status in Prometheus' text exposition format 0.0.4: every family with its HELP and TYPE,
// in a fixed order. Label values are names this program fixes (states, rule codes), the build's
// and the GPUs' names; never anything the agent wrote.
std::string metrics_text(const ServerStatus& status);

// A label value as the format quotes it: backslash, double quote and line feed escaped.
std::string escaped_label_value(std::string_view value);

}  // namespace vediz::server
