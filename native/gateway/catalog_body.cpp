/*
 * Turns the catalog's JSON text into typed items without cleaning any value. The body is first
 * read into a tree; the item array is then located, and each item is read member by member through
 * small readers that return false on a wrong shape. A false travels up through read_item to
 * parse_catalog_body, which drops everything read so far and returns one fixed failure. Blank
 * strings and empty lists pass, since they have the right shape.
 */
#include "native/gateway/catalog_body.h"

#include <cstddef>

#include "native/gateway/json_tree.h"

namespace vediz::gateway {
namespace {

// Envelope, item array, item, runtime object, pair list, pair: the deepest value read is a
// string inside a pair.
constexpr std::size_t catalog_kept_depth = 6;

// Strings are appended as they are read, so after a false the output may hold part of the list.
// The callers discard it in that case.
bool read_string_list(const JsonNode& node, std::vector<std::string>& strings) {
  if (node.kind != JsonKind::array) {
    return false;
  }
  for (const JsonNode& element : node.children) {
    if (element.kind != JsonKind::string) {
      return false;
    }
    strings.push_back(element.text);
  }
  return true;
}

bool read_mapping_value(const JsonNode& node, RuntimeMappingValue& value) {
  if (node.kind == JsonKind::string) {
    value = node.text;
    return true;
  }
  std::vector<std::string> candidates;
  // Anything that is not a string must be a list of strings: ["a","b"] and [] are accepted, while
  // ["a",1] and null are not.
  if (!read_string_list(node, candidates)) {
    return false;
  }
  value = std::move(candidates);
  return true;
}

bool read_option_pairs(const JsonNode& node, std::vector<ModelOptionPair>& pairs) {
  if (node.kind != JsonKind::array) {
    return false;
  }
  for (const JsonNode& pair : node.children) {
    std::vector<std::string> strings;
    // A pair has exactly two strings: ["Small","s-1"] is read, while ["Small"] or
    // ["Small","s-1","x"] rejects the whole body.
    if (!read_string_list(pair, strings) || strings.size() != 2) {
      return false;
    }
    pairs.push_back({std::move(strings[0]), std::move(strings[1])});
  }
  return true;
}

// Shared by mappings and options, which differ only in the reader for a member's value. Each
// member is read into a fresh Value, so nothing carries over from the one before.
template <typename Value, typename ValueReader>
bool read_runtime_object(const JsonNode& node, ValueReader read_value,
                         RuntimeKeyedEntries<Value>& entries) {
  if (node.kind != JsonKind::object) {
    return false;
  }
  for (const JsonNode& member : node.children) {
    Value value;
    if (!read_value(member, value)) {
      return false;
    }
    entries.insert_or_assign(member.key, std::move(value));
  }
  return true;
}

bool read_code(const JsonNode& node, std::optional<std::string>& code) {
  // Null is accepted for codes only and leaves the target unset. The list and object readers treat
  // null as a wrong type.
  if (node.kind == JsonKind::null) {
    return true;
  }
  if (node.kind != JsonKind::string) {
    return false;
  }
  code = node.text;
  return true;
}

bool read_mappings(const JsonNode& node, RuntimeKeyedEntries<RuntimeMappingValue>& entries) {
  return read_runtime_object(node, read_mapping_value, entries);
}

bool read_options(const JsonNode& node,
                  RuntimeKeyedEntries<std::vector<ModelOptionPair>>& entries) {
  return read_runtime_object(node, read_option_pairs, entries);
}

// An item member is optional but may occur only once.
template <typename Target, typename ValueReader>
bool read_item_member(const JsonNode& item, std::string_view key, ValueReader read_value,
                      Target& target) {
  const MemberLookup member = find_member(item, key);
  // Stricter than the runtime objects, where a repeated key is allowed: here a second occurrence
  // rejects the body, even if both values are equal.
  if (member.repeated) {
    return false;
  }
  // An absent member succeeds and leaves the target at its default; the null test must come first,
  // as the reader dereferences the node.
  return member.node == nullptr || read_value(*member.node, target);
}

bool read_item(const JsonNode& node, GatewayModelItem& item) {
  if (node.kind != JsonKind::object) {
    return false;
  }
  // The chain stops at the first bad member. Both spellings are checked, so a malformed camelCase
  // member rejects the item even beside a good snake_case one. Members with other names are not
  // looked up.
  return read_item_member(node, "model_code", read_code, item.snake_model_code) &&
         read_item_member(node, "modelCode", read_code, item.camel_model_code) &&
         read_item_member(node, "id", read_code, item.id) &&
         read_item_member(node, "huggingface_model_ids", read_string_list,
                          item.snake_huggingface_model_ids) &&
         read_item_member(node, "huggingfaceModelIds", read_string_list,
                          item.camel_huggingface_model_ids) &&
         read_item_member(node, "runtime_model_mappings", read_mappings,
                          item.snake_runtime_model_mappings) &&
         read_item_member(node, "runtimeModelMappings", read_mappings,
                          item.camel_runtime_model_mappings) &&
         read_item_member(node, "runtime_model_options", read_options,
                          item.snake_runtime_model_options) &&
         read_item_member(node, "runtimeModelOptions", read_options,
                          item.camel_runtime_model_options);
}

// The item array of either accepted shape, or null when the body has neither.
const JsonNode* find_item_array(const JsonNode& root) {
  // The returned pointer refers into the tree, so the root must stay alive while the array is
  // used.
  if (root.kind == JsonKind::array) {
    return &root;
  }
  if (root.kind != JsonKind::object) {
    return nullptr;
  }
  const MemberLookup data = find_member(root, "data");
  if (data.node == nullptr || data.repeated || data.node->kind != JsonKind::array) {
    return nullptr;
  }
  return data.node;
}

}  // namespace

Result<std::vector<GatewayModelItem>> parse_catalog_body(std::string_view body) {
  const Failure undecodable{std::string(body_decoding_failure_text)};
  // The depth limit is counted for the enveloped shape; a bare array has one level less and fits
  // under it too.
  const std::optional<JsonNode> root = read_json_tree(body, catalog_kept_depth);
  if (!root) {
    return undecodable;
  }
  const JsonNode* item_array = find_item_array(*root);
  if (item_array == nullptr) {
    return undecodable;
  }
  std::vector<GatewayModelItem> items;
  items.reserve(item_array->children.size());
  // Items are all or nothing: one bad item among a hundred returns the failure, not the other
  // ninety-nine. An empty array gives an empty list and is no failure here.
  for (const JsonNode& node : item_array->children) {
    GatewayModelItem item;
    if (!read_item(node, item)) {
      return undecodable;
    }
    items.push_back(std::move(item));
  }
  return items;
}

}  // namespace vediz::gateway
