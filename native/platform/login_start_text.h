#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "native/platform/login_start.h"
#include "native/platform/result.h"

namespace vediz::platform {

// The texts of a login start, apart from the calls that store them, so both systems' forms can
// be checked everywhere.

// One argument of a desktop entry's Exec= key: quoted when it holds a reserved character (with
// `"`, `` ` ``, `$` and `\` escaped inside the quotes), `%` doubled, then the whole put through
// the file's string escapes. Reading the value back undoes the escapes first, then the quoting.
std::string desktop_exec_argument(std::string_view argument);

// The whole autostart entry. Refused when a text is not UTF-8 or holds a control character,
// which an entry cannot carry intact, and for a program path holding %, which GLib's sessions
// cannot find.
Result<std::string> desktop_entry_text(const LoginStartEntry& entry, std::string_view program);

// Whether the session acts on the entry: not Hidden=true, not X-GNOME-Autostart-enabled=false
// (keys of the [Desktop Entry] group).
bool desktop_entry_active(std::string_view text);

// The Run value's data: `"<program>" <argument>`. A Windows path cannot hold `"`, so the quotes
// need no escape inside.
std::string run_value_data(std::string_view program, std::string_view argument);

// Task Manager keeps its own mark per Run value in Explorer's StartupApproved\Run key: a binary
// value whose first byte is odd while the user has turned the start off there.
bool startup_approved_off(std::span<const std::uint8_t> mark);

}  // namespace vediz::platform
