/*
 * Turns one message text from the page into a call, a refusal that carries an id, or an
 * unanswerable marker. A small hand-written scan first reads the id at the front, then the JSON
 * library parses the whole text without throwing. The two results are compared, so that a broken
 * or ambiguous message is still answered under the id it opened with.
 */
#include "native/page/page_message.h"

#include <limits>
#include <utility>

namespace vediz::page {

namespace {

using nlohmann::json;

bool is_json_space(char character) {
  return character == ' ' || character == '\t' || character == '\n' || character == '\r';
}

void skip_space(std::string_view text, std::size_t& at) {
  while (at < text.size() && is_json_space(text[at])) {
    ++at;
  }
}

// Moves `at` only on a match, so `at` stays within the text and `substr` cannot throw.
bool take(std::string_view text, std::size_t& at, std::string_view expected) {
  if (text.substr(at, expected.size()) != expected) {
    return false;
  }
  at += expected.size();
  return true;
}

}  // namespace

std::optional<std::uint64_t> leading_message_id(std::string_view text) {
  std::size_t at = 0;
  skip_space(text, at);
  if (!take(text, at, "{")) {
    return std::nullopt;
  }
  skip_space(text, at);
  if (!take(text, at, R"("id")")) {
    return std::nullopt;
  }
  skip_space(text, at);
  if (!take(text, at, ":")) {
    return std::nullopt;
  }
  skip_space(text, at);
  const std::size_t first_digit = at;
  std::uint64_t id = 0;
  constexpr auto max_id = std::numeric_limits<std::uint64_t>::max();
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    const auto digit = static_cast<std::uint64_t>(text[at] - '0');
    // Tests before multiplying, as unsigned overflow would wrap silently: after
    // 1844674407370955161 a digit 5 still fits, a 6 is refused.
    if (id > (max_id - digit) / 10) {
      return std::nullopt;  // a number this large is no id the page hands out
    }
    id = id * 10 + digit;
    ++at;
  }
  const std::size_t digits = at - first_digit;
  // JSON allows no leading zeros: `0` is an id, `07` is not.
  if (digits == 0 || (digits > 1 && text[first_digit] == '0')) {
    return std::nullopt;
  }
  // The number must end here: "1.5", "1e3" or "12x" are no id.
  skip_space(text, at);
  // The end of the text counts as an end too, so the cut-off `{"id":12` yields 12.
  if (at < text.size() && text[at] != ',' && text[at] != '}') {
    return std::nullopt;
  }
  return id;
}

PageMessage parse_page_message(std::string_view text) {
  const std::optional<std::uint64_t> leading_id = leading_message_id(text);
  json message = json::parse(text, nullptr, false);
  const auto id_member = message.find("id");  // end() for anything but an object
  const bool parsed_id = id_member != message.end() && id_member->is_number_unsigned();
  if (!parsed_id) {
    if (!leading_id) {
      return UnanswerableMessage{};
    }
    // `{"id":7,` fails to parse and refuses call 7; `{"id":7,"id":"x"}` parses, but its last id is
    // no number.
    return PageRefusal{*leading_id, message.is_discarded()
                                        ? "invalid message: not a valid JSON text"
                                        : "invalid message: `id` must be an unsigned number"};
  }
  const auto id = id_member->get<std::uint64_t>();
  // For `{"id":1,"id":2}` the scan reads 1 and the parser 2, so call 1 is refused.
  if (leading_id && *leading_id != id) {
    // The parser keeps the last of repeated names; the page is owed an answer for the first.
    return PageRefusal{*leading_id, "invalid message: `id` is given more than once"};
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) {
    return PageRefusal{id, "invalid message: `command` must be a text"};
  }
  PageCall call{id, command->get<std::string>(), json::object()};
  if (const auto arguments = message.find("args"); arguments != message.end()) {
    // Any JSON type passes here, so `arguments` need not be an object.
    call.arguments = std::move(*arguments);
  }
  return call;
}

}  // namespace vediz::page
