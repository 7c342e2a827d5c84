#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vediz::main {

// The one argument the app reads: the system started it at login, so it starts in the tray
// with no window, and a later start carrying it shows nothing.
inline constexpr std::string_view autostart_argument = "--autostart";

// The name of the Run value that starts the app at login on Windows (the uninstaller removes the
// same name).
inline constexpr std::string_view login_start_value_name = "Vediz";

// Whether the program's arguments (the program itself first) hold the autostart argument. Every
// other argument is passed over, as before.
bool started_at_login(const std::vector<std::string>& arguments);

}  // namespace vediz::main
