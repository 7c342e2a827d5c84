#include "native/platform/opener.h"
#include "native/platform/process.h"

namespace vediz::platform {

Result<void> open_in_default_browser(const std::string& url) {
  // An argument list, never a shell command line, so the address cannot become a command.
  ProcessSpec spec;
  spec.program = "xdg-open";
  spec.arguments = {url};
  auto child = spawn_process(spec);
  if (!child) {
    return child.failure();
  }
  return {};
}

}  // namespace vediz::platform
