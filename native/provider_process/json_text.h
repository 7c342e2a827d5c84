#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vediz::provider_process {

// Appends `text` (valid UTF-8) as a JSON string literal. Events are written by hand rather than
// through a DOM because every agent output line becomes one, and this is the hot path.
void append_json_string(std::string& out, std::string_view text);

template <typename Integer>
void append_json_integer(std::string& out, Integer value) {
  out += std::to_string(value);
}

template <typename Integer>
void append_json_optional_integer(std::string& out, const std::optional<Integer>& value) {
  if (value) {
    append_json_integer(out, *value);
  } else {
    out += "null";
  }
}

}  // namespace vediz::provider_process
