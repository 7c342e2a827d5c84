#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "native/commands/dispatch.h"

namespace vediz::native_host {

// NOLINTNEXTLINE(bugprone-exception-escape): moves nlohmann::json and std::string, both noexcept
struct HostRequest {
  nlohmann::json id;
  std::string command;
  nlohmann::json arguments;
};

// One input line as a request, or the error reply that answers a malformed line.
std::variant<HostRequest, std::string> parse_request_line(std::string_view line);

std::string reply_line(const nlohmann::json& id, const commands::CommandReply& reply);
std::string event_line(std::string_view channel, std::string_view payload_json);
std::string unknown_command_text(std::string_view command);

}  // namespace vediz::native_host
