#pragma once

#include <span>

#include "native/shell/window_host.h"

namespace vediz::main {

// The compiled-in application icon, 32 × 32 RGBA.
shell::IconImage default_window_icon();

// The one window of the package: label "main", the product name as title, 1240 × 960, at least
// 800 × 600, the default window icon.
shell::WindowSettings main_window_settings();

// The embedded page under the host's own origin, or the development server when the build asks
// for it.
shell::PageSource page_source(std::span<const page::EmbeddedAsset> embedded_assets);

}  // namespace vediz::main
