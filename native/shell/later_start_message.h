#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"

namespace vediz::shell {

// What a later start of the program hands to the running one.
struct LaterStart {
  std::vector<std::string> arguments;
  std::string working_directory;

  bool operator==(const LaterStart&) const = default;
};

// Far above what a command line and a folder can hold (32767 UTF-16 units each, at most three
// UTF-8 bytes apiece), and small enough that a hostile sender cannot make the running instance
// hold much.
inline constexpr std::size_t later_start_message_limit = std::size_t{256} * 1024;

// The bytes a later start sends: a tag, the number of texts, then each text (the working
// directory first, then the arguments) as a 32-bit little-endian length and its UTF-8 bytes.
// Fails when the message would exceed the limit.
Result<std::string> encode_later_start(const LaterStart& start);

// The message comes from another process, so anything but a well-formed message within the
// limit (a wrong tag, lengths that overrun or leave bytes over, ill-formed UTF-8, a NUL inside a
// text) is refused as a whole.
std::optional<LaterStart> decode_later_start(std::string_view message);

}  // namespace vediz::shell
