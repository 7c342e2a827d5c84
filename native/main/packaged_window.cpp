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

shell::PageSource page_source(std::span<const shell::EmbeddedAsset> embedded_assets) {
#ifdef VEDIZ_PAGE_DEV_SERVER
  (void)embedded_assets;
  return {{}, "http://localhost:1420/", "http://localhost:1420"};
#else
  return {embedded_assets, "vediz://localhost/", "vediz://localhost"};
#endif
}

}  // namespace vediz::main
