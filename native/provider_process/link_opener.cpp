/*
 * Checks the address first and returns the refusal before the platform call is reached.
 */
#include "native/provider_process/link_opener.h"

#include "deployment_settings.h"
#include "native/platform/opener.h"

namespace vediz::provider_process {

Result<void> check_external_url(const std::string& url) {
  // The whole string must be equal: the same address with an added query is refused.
  if (url != deployment::downloads_page_url) {
    return Failure{std::string(external_url_not_allowed_text)};
  }
  return {};
}

Result<void> open_external_url(const std::string& url) {
  if (auto allowed = check_external_url(url); !allowed) {
    return allowed;
  }
  return platform::open_in_default_browser(url);
}

}  // namespace vediz::provider_process
