#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/commands/app_handle.h"
#include "native/provider_process/process_state.h"
#include "native/shell/event_listeners.h"
#include "native/shell/page_outbox.h"

namespace vediz::shell {

inline constexpr std::string_view listen_command = "plugin:event|listen";
inline constexpr std::string_view unlisten_command = "plugin:event|unlisten";

// The native half of the page-side interface object: turns the page's messages into command
// calls and answers, and turns replies and emissions into one script for the page. The window
// backend only carries text both ways. Lives on the UI thread, except for the outbox it feeds.
class PageBridge {
 public:
  PageBridge(commands::AppHandle& app, provider_process::ProviderProcessState& state,
             std::shared_ptr<PageOutbox> outbox);

  // One message the injected script posted: {"id": n, "command": "...", "args": {...}}.
  // Every message whose id can be read is answered, a broken one with an error text; only a
  // message without a readable id is dropped, as there is no call to answer.
  void receive_page_message(std::string_view text);

  // The script that delivers everything posted since the last call; empty when nothing was.
  std::string take_delivery_script();

 private:
  commands::CommandReply answer_builtin(std::string_view command, const nlohmann::json& arguments);

  commands::AppHandle& app_;
  provider_process::ProviderProcessState& state_;
  std::shared_ptr<PageOutbox> outbox_;
  EventListeners listeners_;
};

// The name of the page function the delivery script calls with a list of deliveries.
inline constexpr std::string_view page_receiver_name = "__VEDIZ_HOST_RECEIVE__";

}  // namespace vediz::shell
