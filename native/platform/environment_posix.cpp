/*
 * Reads environment variables, splits and joins search paths and tests for a terminal, using POSIX
 * calls.
 */
#include <unistd.h>

#include <cstdlib>

#include "native/platform/environment.h"
#include "native/platform/utf16_text.h"

namespace vediz::platform {

std::optional<std::string> environment_variable(const std::string& name) {
  // NOLINTNEXTLINE(concurrency-mt-unsafe): the programs never change their own environment
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) {
    return std::nullopt;
  }
  return std::string(value);
}

std::optional<std::string> unicode_environment_variable(const std::string& name) {
  auto value = environment_variable(name);
  // Well-formed text is the only text that comes back unchanged from the round trip.
  if (value && utf16_to_utf8(utf8_to_utf16(*value)) != *value) {
    return std::nullopt;
  }
  return value;
}

std::vector<std::string> split_search_path(std::string_view value) {
  std::vector<std::string> entries;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = value.find(':', start);
    // On the last entry `end` is `npos`, and `substr` cuts the oversized length at the end of the
    // text. `/a::/b` gives `/a`, an empty entry and `/b`; an empty value gives one empty entry.
    entries.emplace_back(value.substr(start, end - start));
    if (end == std::string_view::npos) {
      return entries;
    }
    start = end + 1;
  }
}

std::string join_search_path(const std::vector<std::string>& entries) {
  std::string joined;
  bool first = true;
  for (const auto& entry : entries) {
    if (entry.find(':') != std::string::npos) {
      continue;
    }
    // A flag is needed because `joined` is still empty after an empty first entry: an empty entry
    // and `/a` must give `:/a`.
    if (!first) {
      joined += ':';
    }
    joined += entry;
    first = false;
  }
  return joined;
}

bool standard_output_is_terminal() {
  return ::isatty(STDOUT_FILENO) == 1;
}

}  // namespace vediz::platform
