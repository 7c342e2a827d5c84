#include "native/provider_process/link_opener.h"

#include "deployment_settings.h"
#include "native/platform/opener.h"

namespace vediz::provider_process {

Result<void> open_external_url(const std::string& url) {
  if (url != deployment::downloads_page_url) {
    return Failure{std::string(external_url_not_allowed_text)};
  }
  return platform::open_in_default_browser(url);
}

}  // namespace vediz::provider_process
