#pragma once

#include <string>
#include <vector>

namespace vediz::main {

// The whole desktop application, the same on every platform: the single-instance rule, the
// window host with the page and its bridge, the tray, then the event loop. Returns only through
// the tray's quit item, with its exit code; a later start and a start failure end the process
// inside (0 and 101). `arguments` are the program's own, UTF-8, handed to the running instance
// by a later start.
int run_desktop_app(const std::vector<std::string>& arguments);

}  // namespace vediz::main
