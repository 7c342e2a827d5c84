#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace vediz::page {

// A well-formed call from the page.
struct PageCall {
  std::uint64_t id = 0;
  std::string command;
  nlohmann::json arguments;  // the record as sent; an object when "args" was left out
};

// A message the bridge answers with an error text instead of running anything.
struct PageRefusal {
  std::uint64_t id = 0;
  std::string error;
};

// A message without an id anyone could read: there is no call to answer.
struct UnanswerableMessage {};

using PageMessage = std::variant<PageCall, PageRefusal, UnanswerableMessage>;

// The id a message opens with, `{"id":<n>` (white space allowed as in JSON), read without
// parsing the rest: the page writes the id first, so even a message whose remainder is broken
// names the call its answer belongs to.
std::optional<std::uint64_t> leading_message_id(std::string_view text);

// Reads one message the page posted: {"id": n, "command": "...", "args": {...}}. Whenever
// leading_message_id reads an id, the result answers that id (a call or a refusal).
PageMessage parse_page_message(std::string_view text);

}  // namespace vediz::page
