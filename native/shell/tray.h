#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"
#include "native/shell/icon_image.h"

namespace vediz::shell {

struct TrayMenuItem {
  std::string id;
  std::string label;
};

struct TraySettings {
  std::string id;
  std::string tooltip;
  IconImage icon;
  std::vector<TrayMenuItem> menu;
};

struct TrayIconEvent {
  enum class Button { left, middle, right, other };
  enum class Phase { pressed, released, double_clicked };
  Button button;
  Phase phase;
};

// The notification-area icon. The menu opens on a right click by itself; everything else is
// reported to the handlers, on the UI thread.
class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;
  using IconHandler = std::function<void(const TrayIconEvent&)>;

  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  virtual ~Tray() = default;
};

// Needs the window host's toolkit to be up (create_window_host first).
Result<std::unique_ptr<Tray>> create_tray(const TraySettings& settings, Tray::MenuHandler on_menu,
                                          Tray::IconHandler on_icon);

}  // namespace vediz::shell
