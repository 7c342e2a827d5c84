/*
 * Packs a later start's folder and arguments into one byte message and unpacks it again. Both
 * directions share the tag, the little-endian numbers and the size limit. Decoding consumes a view
 * from the front, so each step sees only the bytes still unread, and the first wrong one ends it
 * with no result.
 */
#include "native/shell/later_start_message.h"

#include <cstdint>

#include "native/platform/utf16_text.h"

namespace vediz::shell {

namespace {

constexpr std::string_view tag = "VZLS1";

// Writes the lowest byte first whatever the machine's byte order: 258 becomes 2, 1, 0, 0.
void append_u32(std::string& out, std::uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

// Reads from the front of `in`, leaving it after what was read; nothing when too short.
std::optional<std::uint32_t> take_u32(std::string_view& in) {
  if (in.size() < 4) {
    return std::nullopt;
  }
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) {
    // The cast to unsigned char comes first, since a negative char would otherwise spread ones
    // over the higher bytes.
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[i])) << (8 * i);
  }
  in.remove_prefix(4);
  return value;
}

// Well-formed UTF-8 is exactly what survives the trip through UTF-16 unchanged.
bool acceptable_text(std::string_view text) {
  // NUL needs its own test because it survives the UTF-16 trip unchanged.
  return text.find('\0') == std::string_view::npos &&
         platform::utf16_to_utf8(platform::utf8_to_utf16(text)) == text;
}

}  // namespace

Result<std::string> encode_later_start(const LaterStart& start) {
  // Folder /a with the single argument x takes 5 + 4 + 4 + 2 = 15 bytes, plus 4 + 1 for the
  // argument, 20 in all.
  std::size_t size = tag.size() + 4 + 4 + start.working_directory.size();
  for (const auto& argument : start.arguments) {
    size += 4 + argument.size();
  }
  if (size > later_start_message_limit) {
    return Failure{"this start's arguments and folder are too long to hand over (" +
                   std::to_string(size) + " bytes, at most " +
                   std::to_string(later_start_message_limit) + ")"};
  }
  std::string message(tag);
  message.reserve(size);
  // The count includes the folder, so it is at least 1 even without arguments.
  append_u32(message, static_cast<std::uint32_t>(start.arguments.size() + 1));
  append_u32(message, static_cast<std::uint32_t>(start.working_directory.size()));
  message += start.working_directory;
  for (const auto& argument : start.arguments) {
    append_u32(message, static_cast<std::uint32_t>(argument.size()));
    message += argument;
  }
  return message;
}

std::optional<LaterStart> decode_later_start(std::string_view message) {
  if (message.size() > later_start_message_limit || !message.starts_with(tag)) {
    return std::nullopt;
  }
  message.remove_prefix(tag.size());
  const auto count = take_u32(message);
  // Every text takes at least its four length bytes, which bounds the count before anything is
  // reserved for it.
  if (!count || *count == 0 || *count > message.size() / 4) {
    return std::nullopt;
  }
  std::vector<std::string> texts;
  texts.reserve(*count);
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto length = take_u32(message);
    if (!length || *length > message.size()) {
      return std::nullopt;
    }
    const auto text = message.substr(0, *length);
    if (!acceptable_text(text)) {
      return std::nullopt;
    }
    texts.emplace_back(text);
    message.remove_prefix(*length);
  }
  if (!message.empty()) {
    return std::nullopt;
  }
  LaterStart start;
  start.working_directory = std::move(texts.front());
  start.arguments.assign(std::make_move_iterator(texts.begin() + 1),
                         std::make_move_iterator(texts.end()));
  return start;
}

}  // namespace vediz::shell
