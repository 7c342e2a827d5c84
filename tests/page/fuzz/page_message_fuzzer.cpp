// Feeds arbitrary bytes to the reader of the page's messages and checks that every message whose
// id can be read is answered under that id, that a call is exactly what the text says, and that
// a refusal carries a reason.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>
#include <variant>

#include "native/page/page_message.h"

namespace {

using nlohmann::json;
using vediz::page::leading_message_id;
using vediz::page::PageCall;
using vediz::page::PageRefusal;
using vediz::page::parse_page_message;
using vediz::page::UnanswerableMessage;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void check_call(std::string_view text, const PageCall& call) {
  const json message = json::parse(text, nullptr, false);
  require(message.is_object());
  require(message.at("id").is_number_unsigned() &&
          message.at("id").get<std::uint64_t>() == call.id);
  require(message.at("command").is_string() && message.at("command") == call.command);
  require(call.arguments == (message.contains("args") ? message.at("args") : json::object()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto leading_id = leading_message_id(text);
  const auto message = parse_page_message(text);
  if (const auto* call = std::get_if<PageCall>(&message)) {
    require(!leading_id || *leading_id == call->id);
    check_call(text, *call);
  } else if (const auto* refusal = std::get_if<PageRefusal>(&message)) {
    require(!leading_id || *leading_id == refusal->id);
    require(refusal->error.rfind("invalid message: ", 0) == 0);
  } else {
    require(std::holds_alternative<UnanswerableMessage>(message));
    require(!leading_id);
  }
  return 0;
}
