#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "native/platform/result.h"

namespace vediz::gateway {

// One model choice of a runtime: the name shown, then the id the runtime knows it by.
struct ModelOptionPair {
  std::string name;
  std::string id;
};

// A runtime's model id: one string, or a list whose first usable element counts.
using RuntimeMappingValue = std::variant<std::string, std::vector<std::string>>;

// The entries of one JSON object keyed by runtime. Their order carries no meaning; a key written
// twice in the same object keeps its later value.
template <typename Value>
using RuntimeKeyedEntries = std::map<std::string, Value>;

// One catalog item exactly as the gateway sent it. The gateway writes each member in snake_case
// or camelCase; the two spellings are separate members, merged later by the cleaning rules.
// An absent code member and a null one are both nullopt; an absent list or object is empty.
struct GatewayModelItem {
  std::optional<std::string> snake_model_code;  // model_code
  std::optional<std::string> camel_model_code;  // modelCode
  std::optional<std::string> id;
  std::vector<std::string> snake_huggingface_model_ids;  // huggingface_model_ids
  std::vector<std::string> camel_huggingface_model_ids;  // huggingfaceModelIds
  RuntimeKeyedEntries<RuntimeMappingValue> snake_runtime_model_mappings;
  RuntimeKeyedEntries<RuntimeMappingValue> camel_runtime_model_mappings;
  RuntimeKeyedEntries<std::vector<ModelOptionPair>> snake_runtime_model_options;
  RuntimeKeyedEntries<std::vector<ModelOptionPair>> camel_runtime_model_options;
};

// Reads the gateway's catalog body: an object whose single `data` member is the array of items,
// or a bare array of items. Any deviation rejects the whole body with
// "error decoding response body".
Result<std::vector<GatewayModelItem>> parse_catalog_body(std::string_view body);

}  // namespace vediz::gateway
