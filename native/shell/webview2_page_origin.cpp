/*
 * Compares an address with an origin as plain text, case included; both functions rest on that one
 * test.
 */
#include "native/shell/webview2_page_origin.h"

namespace vediz::shell {

std::optional<std::string> page_path_of(std::string_view uri, std::string_view origin) {
  if (origin.empty() || uri.substr(0, origin.size()) != origin) {
    return std::nullopt;
  }
  std::string_view rest = uri.substr(origin.size());
  if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
    return std::nullopt;
  }
  rest = rest.substr(0, rest.find_first_of("?#"));
  return rest.empty() ? std::string("/") : std::string(rest);
}

bool is_app_page(std::string_view uri, std::string_view origin) {
  return page_path_of(uri, origin).has_value();
}

}  // namespace vediz::shell
