/*
 * Translates between JSON lines and the host's types; a malformed request becomes a finished reply
 * line, ready to send.
 */
#include "host_protocol.h"

namespace vediz::native_host {
namespace {

std::string error_reply(const nlohmann::json& id, std::string text) {
  return reply_line(id, commands::CommandReply(Failure{std::move(text)}));
}

}  // namespace

std::variant<HostRequest, std::string> parse_request_line(std::string_view line) {
  const auto json = nlohmann::json::parse(line, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return error_reply(nullptr, "request is not a JSON object");
  }
  HostRequest request;
  // Read before `cmd` is checked, so that error still carries the request's id, or null without
  // one.
  request.id = json.contains("id") ? json["id"] : nlohmann::json(nullptr);
  const auto command = json.find("cmd");
  if (command == json.end() || !command->is_string()) {
    return error_reply(request.id, "request has no command name (`cmd`)");
  }
  request.command = command->get<std::string>();
  const auto arguments = json.find("args");
  // Only an absent `args` becomes an empty object; a present value of another type, even null,
  // passes through unchecked.
  request.arguments = arguments == json.end() ? nlohmann::json::object() : *arguments;
  return request;
}

std::string reply_line(const nlohmann::json& id, const commands::CommandReply& reply) {
  nlohmann::ordered_json line;
  line["id"] = id;
  line["ok"] = reply.ok();
  if (reply.ok()) {
    line["value"] = reply.value();
  } else {
    line["error"] = reply.error();
  }
  // Invalid UTF-8 is replaced, where the default handler would throw; indent -1 keeps the reply on
  // one line.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// The payload is inserted unescaped, so it must already be valid JSON without line breaks.
std::string event_line(std::string_view channel, std::string_view payload_json) {
  nlohmann::json name = std::string(channel);
  std::string line = R"({"event":)" + name.dump() + R"(,"payload":)";
  line += payload_json;
  line += '}';
  return line;
}

std::string unknown_command_text(std::string_view command) {
  return "unknown command `" + std::string(command) + "`";
}

}  // namespace vediz::native_host
