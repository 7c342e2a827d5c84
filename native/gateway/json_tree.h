#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vediz::gateway {

// The one text with which either platform body is refused, whatever is wrong with it.
inline constexpr std::string_view body_decoding_failure_text = "error decoding response body";

enum class JsonKind { null, boolean, number, string, array, object };

// One JSON value as it was written. Unlike a map, an object keeps every member in written order,
// a repeated name included, so a reader can refuse a member that its format allows only once.
// Numbers keep only their kind: no platform format reads a number's value.
struct JsonNode {
  JsonKind kind = JsonKind::null;
  bool boolean = false;
  std::string text;                // the value of a string
  std::string key;                 // the member name, for a member of an object
  std::vector<JsonNode> children;  // array elements, or object members
};

// Reads one complete JSON text: a single value with nothing but white space after it and no
// byte order mark before it. Containers nested deeper than `kept_depth` (the root is depth 0)
// are checked for syntax but not kept: a container at that depth keeps its kind and no children.
std::optional<JsonNode> read_json_tree(std::string_view text, std::size_t kept_depth);

// The member `key` of an object node: absent (null node), present once, or repeated.
struct MemberLookup {
  const JsonNode* node = nullptr;
  bool repeated = false;
};
MemberLookup find_member(const JsonNode& object, std::string_view key);

}  // namespace vediz::gateway
