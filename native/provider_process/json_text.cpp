/*
 * Writes text as a quoted JSON string, using a table built at compile time to find the bytes that
 * need an escape and copying the runs between them whole. Bytes from 0x80 up pass through
 * unchecked.
 */
#include "native/provider_process/json_text.h"

#include <array>

namespace vediz::provider_process {
namespace {

// 0 for bytes copied as they are, otherwise the escape's second character ('u' for \u00XX).
constexpr std::array<char, 256> escape_table = [] {
  std::array<char, 256> table{};
  for (int byte = 0; byte < 0x20; ++byte) {
    table[static_cast<std::size_t>(byte)] = 'u';
  }
  table['"'] = '"';
  table['\\'] = '\\';
  // From here on the short escapes replace the 'u' set by the loop, so they must come after it.
  table['\b'] = 'b';
  table['\f'] = 'f';
  table['\n'] = 'n';
  table['\r'] = 'r';
  table['\t'] = 't';
  return table;
}();

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out += '"';
  std::size_t run_start = 0;
  for (std::size_t index = 0; index < text.size(); ++index) {
    // Where char is signed, a byte such as 0xC3 would otherwise give a negative index.
    const char escape = escape_table[static_cast<unsigned char>(text[index])];
    if (escape == 0) {
      continue;
    }
    out.append(text, run_start, index - run_start);
    out += '\\';
    out += escape;
    if (escape == 'u') {
      constexpr std::string_view hex = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(text[index]);
      out += "00";
      out += hex[byte >> 4];
      out += hex[byte & 0x0F];
    }
    run_start = index + 1;
  }
  out.append(text, run_start, text.size() - run_start);
  out += '"';
}

}  // namespace vediz::provider_process
