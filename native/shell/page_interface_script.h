#pragma once

#include <string_view>

namespace vediz::shell {

// The message handler the injected script posts to: window.webkit.messageHandlers.<name>.
inline constexpr std::string_view page_message_handler_name = "vedizHost";

// Defines window.__VEDIZ_HOST__ (invoke, registerCallback, unregisterListener) before the page's
// own script runs, and the receiver the delivery scripts of PageBridge call.
std::string_view page_interface_script();

}  // namespace vediz::shell
