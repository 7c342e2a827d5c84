#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vediz::shell {

// The request path (query and fragment removed) of `uri` when it lies under `origin` (scheme and
// host, no trailing "/"), else nothing: the same host followed by anything but "/", "?", "#" or
// the end is another site.
std::optional<std::string> page_path_of(std::string_view uri, std::string_view origin);

}  // namespace vediz::shell
