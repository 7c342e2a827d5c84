#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "native/shell/tray.h"

namespace vediz::shell {

// The class of the tray's hidden window, and the icon's number on it.
inline constexpr const wchar_t* tray_window_class = L"VedizTrayWindow";
inline constexpr unsigned int tray_icon_id = 1;

// The message the notification area sends the tray's window (WM_APP + 1).
inline constexpr unsigned int tray_callback_message = 0x8000 + 1;

// `text` cut to fit a fixed field of `field_size` UTF-16 units with its terminating NUL, never
// between the two halves of a surrogate pair.
std::wstring fitted_tooltip(std::wstring_view text, std::size_t field_size);

// What a version-4 notification (the low word of its lParam) tells the icon handler; nothing
// for those the handler never hears (pointer moves, the menu request, a mouse click's
// NIN_SELECT).
std::optional<TrayIconEvent> tray_icon_event_for(unsigned int event);

}  // namespace vediz::shell
