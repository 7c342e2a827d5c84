#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vediz::shell {

// The request path (query and fragment removed) of `uri` when it lies under `origin` (scheme and
// host, no trailing "/"), else nothing: the same host followed by anything but "/", "?", "#" or
// the end is another site.
std::optional<std::string> page_path_of(std::string_view uri, std::string_view origin);

// Whether `uri` is a page of the app's own origin: the only document the view may load at its top
// level and the only one the page's replies and the agent's events are delivered to. Anything
// else (a dropped link or file, a link followed, about:blank, data: or javascript:) is a document
// the app does not control.
bool is_app_page(std::string_view uri, std::string_view origin);

}  // namespace vediz::shell
