#pragma once

#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::gateway {

inline constexpr std::string_view relative_url_failure_text = "relative URL without a base";

// The URL of a fixed platform `path` on the host named by `base_url`: the base is trimmed and
// parsed as an absolute URL; its scheme, user information, host and port are kept, its own path
// is replaced (not extended) and its query and fragment dropped, so for http and https whatever
// they hold (a space, say) is no reason to refuse the base. Host and port are written in one
// plain form (a numeric IPv4 host as four decimal parts, an IPv6 address as short as it goes, the
// port without leading zeros). A blank base, or one without a scheme, fails with
// relative_url_failure_text; a scheme other than http, https or file with "Unsupported URL
// scheme"; any other unparsable base with the parser's message for what is wrong in it.
Result<std::string> build_endpoint(std::string_view base_url, std::string_view path);

// The URL for an error text: its password, if any, left out so it never reaches a log.
std::string url_without_password(const std::string& url);

}  // namespace vediz::gateway
