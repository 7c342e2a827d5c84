#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "native/commands/app_handle.h"
#include "native/page/event_listeners.h"
#include "native/page/page_outbox.h"
#include "native/provider_process/process_state.h"

namespace vediz::page {

inline constexpr std::string_view listen_command = "plugin:event|listen";
inline constexpr std::string_view unlisten_command = "plugin:event|unlisten";

// What one page is to be sent, as one JSON array written out in parts: an emission's text stays
// the one every page shares, and only this page's own framing (its listener ids, its replies) is
// made for it, so a flood sent to many pages is not copied once per page while it waits.
class PageDelivery {
 public:
  PageDelivery() = default;
  PageDelivery(PageDelivery&&) = default;
  PageDelivery& operator=(PageDelivery&&) = default;

  bool empty() const { return parts_.empty(); }
  // Appends the next parts to `out` until it holds at least `size` bytes or the array is
  // complete; returns whether parts remain after this.
  bool write_next(std::string& out, std::size_t size);

 private:
  friend class PageBridge;
  struct Part {
    std::string_view head;  // an event's text before its payload; empty for a reply
    std::string_view body;
  };

  std::vector<PageOutbox::Emission> emissions_;  // keep the shared texts the parts point into
  std::deque<std::string> own_text_;             // heads and replies: a deque never moves them
  std::vector<Part> parts_;
  std::size_t next_ = 0;
};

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
  // The same deliveries as one JSON array, for hosts that carry them as data.
  std::string take_deliveries();
  // The same, for a host that writes them out in parts, taking no more emissions than the
  // outbox's take_batch(emission_bytes) does.
  PageDelivery take_delivery(std::size_t emission_bytes = PageOutbox::unbounded);

  // Answers `command` here instead of through the command table, once its arguments have
  // passed the table's own conversion: for a command whose effect belongs to one page of
  // several.
  using LocalCommand = std::function<commands::CommandReply(const nlohmann::json& arguments)>;
  void answer_locally(std::string command, LocalCommand answer);

  // What the page is told when its outbox dropped emissions it was too slow to take; the
  // emissions returned come first in the next delivery.
  using DropReport = std::function<std::vector<PageOutbox::Emission>(std::uint64_t dropped)>;
  void report_drops_with(DropReport report);

 private:
  commands::CommandReply answer_builtin(std::string_view command, const nlohmann::json& arguments);

  commands::AppHandle& app_;
  provider_process::ProviderProcessState& state_;
  std::shared_ptr<PageOutbox> outbox_;
  EventListeners listeners_;
  std::map<std::string, LocalCommand, std::less<>> local_commands_;
  DropReport drop_report_;
};

// The name of the page function the delivery script calls with a list of deliveries.
inline constexpr std::string_view page_receiver_name = "__VEDIZ_HOST_RECEIVE__";

}  // namespace vediz::page
