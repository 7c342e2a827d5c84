#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::platform {

// Who is started when the user logs in, and how.
struct LoginStartEntry {
  // Windows: the value's name under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
  std::string run_value_name;
  // POSIX: the autostart entry is <autostart folder>/<application identifier>.desktop, and its
  // Icon= is the application identifier (the icon the installed package puts into the theme).
  std::string application_identifier;
  std::string display_name;  // the entry's Name=
  std::filesystem::path program;
  std::string argument;  // one argument after the program, plain text (no quoting of its own)
};

// The folder the session reads autostart entries from: $XDG_CONFIG_HOME/autostart, else
// ~/.config/autostart; nothing when neither gives an absolute folder. POSIX only.
std::optional<std::filesystem::path> login_start_folder();

// Whether the entry is there and the session would act on it. POSIX: the entry's file exists and
// is neither Hidden=true nor X-GNOME-Autostart-enabled=false. Windows: the Run value exists and
// the user has not turned it off in Task Manager's start-up list. An error names the file or key
// and why.
Result<bool> login_start_enabled(const LoginStartEntry& entry);

// Registers `entry.program` with `entry.argument`, replacing an entry of the same name in one
// step. Windows: the value `"<program>" <argument>` (and the Task Manager's off mark removed);
// POSIX: the desktop entry written whole (a temporary file renamed into place).
Result<void> enable_login_start(const LoginStartEntry& entry);

// Removes the entry; one that is not there is no error.
Result<void> disable_login_start(const LoginStartEntry& entry);

}  // namespace vediz::platform
