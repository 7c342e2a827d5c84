#include "native/main/packaged_window.h"

#include <string>

#include "app_icon.h"
#include "deployment_settings.h"
#include "native/main/window_rules.h"

namespace vediz::main {

shell::IconImage default_window_icon() {
  return {generated::app_icon_size, generated::app_icon_rgba};
}

shell::WindowSettings main_window_settings() {
  return {
      std::string(main_window_label), std::string(deployment::product_name), 1240, 960, 800, 600,
      default_window_icon()};
}

shell::PageSource page_source(std::span<const page::EmbeddedAsset> embedded_assets) {
#ifdef VEDIZ_PAGE_DEV_SERVER
  (void)embedded_assets;
  return {{}, "http://localhost:1420/", "http://localhost:1420"};
#elif defined(_WIN32)
  // WebView2 serves the table under an https host of the reserved ".localhost" name, which never
  // leaves the machine, rather than under a scheme of its own: a registered scheme needs an
  // options object the SDK offers only through WRL, and an https page is a secure context as the
  // custom scheme is on Linux. The origin never changes, so the page's storage outlives upgrades.
  return {embedded_assets, "https://vediz.localhost/", "https://vediz.localhost"};
#else
  return {embedded_assets, "vediz://localhost/", "vediz://localhost"};
#endif
}

}  // namespace vediz::main
