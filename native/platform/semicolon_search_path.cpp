/*
 * Both directions are a single pass; splitting carries one quote flag from character to character.
 */
#include "native/platform/semicolon_search_path.h"

namespace vediz::platform {

std::vector<std::string> split_semicolon_search_path(std::string_view value) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (c == ';' && !quoted) {
      entries.push_back(std::move(entry));
      // A moved-from string has an unspecified value, so it is cleared before collecting again.
      entry.clear();
    } else {
      entry += c;
    }
  }
  // No separator follows the last entry: "a;" gives "a" and "".
  entries.push_back(std::move(entry));
  return entries;
}

std::string join_semicolon_search_path(const std::vector<std::string>& entries) {
  std::string joined;
  // Testing joined.empty() instead would lose a leading empty entry's separator.
  bool first = true;
  for (const auto& entry : entries) {
    if (entry.find('"') != std::string::npos) {
      continue;
    }
    if (!first) {
      joined += ';';
    }
    first = false;
    if (entry.find(';') != std::string::npos) {
      joined += '"' + entry + '"';
    } else {
      joined += entry;
    }
  }
  return joined;
}

}  // namespace vediz::platform
