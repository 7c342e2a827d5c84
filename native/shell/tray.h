#pragma once

#include <filesystem>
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
  // Names the application to a desktop's tray host, which keeps the user's choices for the icon
  // (shown, hidden, its place) under this name across every application's icons.
  std::string application_id;
  // Where a tray that can only be given its image as a file writes it: a folder of this user's.
  std::filesystem::path image_folder;
};

struct TrayIconEvent {
  enum class Button { left, middle, right, other };
  enum class Phase { pressed, released, double_clicked };
  Button button;
  Phase phase;
};

// The notification-area icon. The menu opens on a right click by itself; everything else is
// reported to the handlers, on the UI thread. A desktop tray host that draws the icon itself
// (a StatusNotifierItem host on Linux) reports no clicks on the icon: it opens the menu, and the
// menu is the way back to the window there.
class Tray {
 public:
  using MenuHandler = std::function<void(std::string_view item_id)>;
  using IconHandler = std::function<void(const TrayIconEvent&)>;
  // The icon never got into the notification area: the reason, once, on the UI thread.
  using FailureHandler = std::function<void(const std::string& reason)>;

  Tray() = default;
  Tray(const Tray&) = delete;
  Tray& operator=(const Tray&) = delete;
  virtual ~Tray() = default;
};

// Needs the window host's toolkit to be up (create_window_host first). A menu or image that
// cannot be made fails here. On Windows a notification area that does not take the icon (at logon
// Explorer may not be up yet) is tried again, and when it comes back, for the patience of
// tray_retry.h; `on_failure` hears when the tray gives up. A GTK tray is shown by its desktop's
// tray host whenever one comes, and never gives up.
Result<std::unique_ptr<Tray>> create_tray(const TraySettings& settings, Tray::MenuHandler on_menu,
                                          Tray::IconHandler on_icon,
                                          Tray::FailureHandler on_failure);

}  // namespace vediz::shell
