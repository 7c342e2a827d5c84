#pragma once

#include <string>
#include <string_view>

namespace vediz::server {

inline constexpr std::string_view host_interface_path = "/host-interface.js";

// The page's document with the host interface's script as the first thing its head runs, so
// the page finds the interface object before any script of its own looks for it.
std::string document_with_host_interface(std::string_view document);

// The page-side interface object over one WebSocket to this server: messages out as the window
// host's page messages, deliveries in as the arrays its receiver takes. A lost connection fails
// every call still waiting, so none is left unanswered, and the page reloads once the server
// answers again. Opening a link is the browser's job here: the server's machine has no screen.
std::string host_interface_script();

}  // namespace vediz::server
