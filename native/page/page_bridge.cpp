/*
 * Carries calls from the page to native commands, and replies and events back to it. A received
 * message is parsed, then answered by the built-in listen commands, a local command or the shared
 * dispatcher, in that order. Replies go into the outbox, whichever way they were produced. Taking
 * a delivery drains the outbox, matches events with their current listeners and yields parts that
 * are written out as one JSON array.
 */
#include "native/page/page_bridge.h"

#include <optional>
#include <utility>
#include <variant>

#include "native/commands/command_requests.h"
#include "native/page/page_message.h"

namespace vediz::page {

namespace {

using nlohmann::json;

std::string shell_error(std::string_view command, std::string_view what) {
  return "invalid argument `" + std::string(what) + "` of command `" + std::string(command) + "`";
}

// Gives nothing for a missing key, a negative number, a fraction or a number sent as text.
std::optional<std::uint64_t> unsigned_member(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_number_unsigned()) {
    return std::nullopt;
  }
  return found->get<std::uint64_t>();
}

// Texts in a reply may come from outside (an agent's output, an operating-system message in the
// user's locale); a byte that is not UTF-8 must not make the reply unsendable.
std::string json_text(const nlohmann::ordered_json& value) {
  // Compact output with non-ASCII text kept as it is; invalid bytes become the Unicode replacement
  // character instead of raising an exception.
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> string_member(const json& record, const char* key) {
  const auto found = record.find(key);
  if (found == record.end() || !found->is_string()) {
    return std::nullopt;
  }
  return found->get<std::string>();
}

// Replies are JSON values; a JSON text is also a valid script expression, so a delivery is the
// receiver called with one array literal.
void append_reply(std::string& script, const PageOutbox::Reply& reply) {
  script += R"({"kind":"reply","id":)" + std::to_string(reply.call_id);
  if (reply.reply.ok()) {
    script += R"(,"ok":true,"value":)" + json_text(reply.reply.value());
  } else {
    script += R"(,"ok":false,"error":)" + json_text(reply.reply.error());
  }
  script += '}';
}

// Everything of an emission's delivery before its payload: the same for every emission of a
// channel within one delivery, so a flood of lines formats it once.
std::string emission_head(std::string_view channel, const std::vector<std::uint64_t>& listeners) {
  // For channel "log" with listeners 1 and 2 this gives
  // {"kind":"event","event":"log","listeners":[1,2],"payload": and leaves the object open.
  // write_next adds the payload and the closing brace.
  std::string head =
      R"({"kind":"event","event":)" + json_text(std::string(channel)) + R"(,"listeners":[)";
  for (std::size_t i = 0; i < listeners.size(); ++i) {
    head += (i == 0 ? "" : ",") + std::to_string(listeners[i]);
  }
  return head + R"(],"payload":)";
}

}  // namespace

PageBridge::PageBridge(commands::AppHandle& app, provider_process::ProviderProcessState& state,
                       std::shared_ptr<PageOutbox> outbox)
    : app_(app), state_(state), outbox_(std::move(outbox)) {}

void PageBridge::receive_page_message(std::string_view text) {
  PageMessage message = parse_page_message(text);
  if (std::holds_alternative<UnanswerableMessage>(message)) {
    return;
  }
  if (auto* refusal = std::get_if<PageRefusal>(&message)) {
    outbox_->post(PageOutbox::Reply{refusal->id, Failure{std::move(refusal->error)}});
    return;
  }
  auto& call = std::get<PageCall>(message);
  // Holds the outbox and the call id but not the bridge, so a command finishing later on a task
  // thread can still post its reply.
  auto post_reply = [outbox = outbox_, call_id = call.id](commands::CommandReply reply) {
    outbox->post(PageOutbox::Reply{call_id, std::move(reply)});
  };
  if (call.command == listen_command || call.command == unlisten_command) {
    post_reply(answer_builtin(call.command, call.arguments));
    return;
  }
  // Looked up before the shared dispatcher, so a local command takes precedence over one of the
  // same name there.
  if (const auto local = local_commands_.find(call.command); local != local_commands_.end()) {
    auto converted = commands::read_command_arguments(call.command, call.arguments);
    if (converted && !converted->ok()) {
      post_reply(converted->failure());
    } else {
      post_reply(local->second(call.arguments));
    }
    return;
  }
  // Copied because the call is moved into the dispatcher, and an unknown name is still needed for
  // the error text.
  const std::string command = call.command;
  commands::CommandCall command_call{std::move(call.command), std::move(call.arguments),
                                     post_reply};
  if (!commands::dispatch_command(app_, state_, std::move(command_call))) {
    post_reply(Failure{"unknown command `" + command + "`"});
  }
}

commands::CommandReply PageBridge::answer_builtin(std::string_view command, const json& arguments) {
  if (!arguments.is_object()) {
    return Failure{shell_error(command, "arguments")};
  }
  const auto channel = string_member(arguments, "event");
  if (!channel) {
    return Failure{shell_error(command, "event")};
  }
  if (command == listen_command) {
    // The handler must be present as an unsigned number, but its value is not stored here.
    if (!unsigned_member(arguments, "handler")) {
      return Failure{shell_error(command, "handler")};
    }
    return commands::CommandReply(nlohmann::ordered_json(listeners_.listen(*channel)));
  }
  const auto listener = unsigned_member(arguments, "eventId");
  if (!listener) {
    return Failure{shell_error(command, "eventId")};
  }
  // Removing an id that is not there also succeeds with null.
  listeners_.unlisten(*channel, *listener);
  return commands::CommandReply(nlohmann::ordered_json(nullptr));
}

void PageBridge::answer_locally(std::string command, LocalCommand answer) {
  local_commands_.insert_or_assign(std::move(command), std::move(answer));
}

void PageBridge::report_drops_with(DropReport report) {
  drop_report_ = std::move(report);
}

std::string PageBridge::take_delivery_script() {
  auto deliveries = take_deliveries();
  if (deliveries.empty()) {
    return {};
  }
  return "window." + std::string(page_receiver_name) + "(" + deliveries + ");";
}

std::string PageBridge::take_deliveries() {
  auto delivery = take_delivery();
  std::string deliveries;
  delivery.write_next(deliveries, std::string::npos);
  return deliveries;
}

PageDelivery PageBridge::take_delivery(std::size_t emission_bytes) {
  PageDelivery delivery;
  std::optional<std::string> head_channel;
  std::string_view head;  // empty while the channel has no listener
  const auto add_emission = [&](PageOutbox::Emission&& emission) {
    // The head is rebuilt when the channel differs from that of the emission before it: the
    // sequence A, A, B, A builds three heads. The optional starts empty, so the first emission
    // builds one.
    if (head_channel != emission.channel()) {
      // Listeners are looked up now, on the UI thread: a listener removed meanwhile gets nothing.
      const auto listeners = listeners_.listeners_of(emission.channel());
      head = listeners.empty()
                 ? std::string_view()
                 : delivery.own_text_.emplace_back(emission_head(emission.channel(), listeners));
      head_channel = emission.channel();
    }
    if (!head.empty()) {
      // The part refers to text held elsewhere, so the delivery keeps the emission, and the head
      // in own_text_, along with it.
      delivery.parts_.push_back({head, emission.payload()});
      delivery.emissions_.push_back(std::move(emission));
    }
  };
  // Events no listener wants are passed over: a delivery is empty only when nothing waits.
  while (delivery.parts_.empty()) {
    auto batch = outbox_->take_batch(emission_bytes);
    if (batch.items.empty() && batch.dropped_emissions == 0) {
      break;
    }
    if (batch.dropped_emissions > 0 && drop_report_) {
      // Reports of dropped emissions go ahead of the batch's own items.
      for (auto& emission : drop_report_(batch.dropped_emissions)) {
        add_emission(std::move(emission));
      }
    }
    delivery.parts_.reserve(delivery.parts_.size() + batch.items.size());
    delivery.emissions_.reserve(delivery.emissions_.size() + batch.items.size());
    for (auto& item : batch.items) {
      if (auto* emission = std::get_if<PageOutbox::Emission>(&item)) {
        add_emission(std::move(*emission));
      } else {
        auto& reply = delivery.own_text_.emplace_back();
        append_reply(reply, std::get<PageOutbox::Reply>(item));
        // A reply is already a complete object; its empty head tells write_next to add no closing
        // brace.
        delivery.parts_.push_back({{}, reply});
      }
    }
  }
  return delivery;
}

// Appends whole parts until out has reached size, and returns whether parts remain. The size is
// checked before a part is added, so out can end up larger: with size 10 and two replies of 8
// bytes, the first brings it to 9 and the second to 19 with the brackets and comma. The pieces
// written by successive calls join into one array, and a delivery without parts writes nothing,
// not even brackets.
bool PageDelivery::write_next(std::string& out, std::size_t size) {
  while (next_ < parts_.size() && out.size() < size) {
    out += next_ == 0 ? '[' : ',';
    const auto& part = parts_[next_++];
    out += part.head;
    out += part.body;
    if (!part.head.empty()) {
      out += '}';
    }
    if (next_ == parts_.size()) {
      out += ']';
    }
  }
  return next_ < parts_.size();
}

}  // namespace vediz::page
