#pragma once

#include <string>
#include <string_view>

namespace vediz::page {

// Defines window.__VEDIZ_HOST__ (invoke, registerCallback, unregisterListener) before the page's
// own script runs, and the receiver the delivery scripts of PageBridge call. Messages leave
// through `post_function`, a script expression for a function that hands one message text to
// the window backend's channel (each web view names its channel differently).
std::string page_interface_script(std::string_view post_function);

}  // namespace vediz::page
