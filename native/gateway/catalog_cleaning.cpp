#include "native/gateway/catalog_cleaning.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>

#include "native/gateway/text_trim.h"

namespace vediz::gateway {
namespace {

template <typename Value>
using KeyedEntries = std::vector<std::pair<std::string, Value>>;

template <typename Value>
auto find_key(KeyedEntries<Value>& entries, std::string_view key) {
  return std::find_if(entries.begin(), entries.end(),
                      [&](const auto& entry) { return entry.first == key; });
}

template <typename Value>
void store_replacing(KeyedEntries<Value>& entries, std::string key, Value value) {
  const auto existing = find_key(entries, key);
  if (existing != entries.end()) {
    existing->second = std::move(value);
  } else {
    entries.emplace_back(std::move(key), std::move(value));
  }
}

// The snake_case entries, then each camelCase entry whose raw key is not already there.
template <typename Value>
KeyedEntries<Value> merge_spellings(const KeyedEntries<Value>& snake,
                                    const KeyedEntries<Value>& camel) {
  KeyedEntries<Value> merged = snake;
  for (const auto& entry : camel) {
    if (find_key(merged, entry.first) == merged.end()) {
      merged.push_back(entry);
    }
  }
  return merged;
}

std::optional<std::string> normalised_runtime_key(std::string_view raw_key) {
  std::string key = ascii_lowercase(trim_white_space(raw_key));
  if (key.empty()) {
    return std::nullopt;
  }
  return key;
}

// First present code among the three members; a present but blank code does not fall through.
std::optional<std::string> chosen_model_code(const GatewayModelItem& item) {
  for (const auto* candidate : {&item.snake_model_code, &item.camel_model_code, &item.id}) {
    if (candidate->has_value()) {
      std::string code(trim_white_space(**candidate));
      if (code.empty()) {
        return std::nullopt;
      }
      return code;
    }
  }
  return std::nullopt;
}

std::vector<std::string> cleaned_huggingface_ids(const GatewayModelItem& item) {
  std::vector<std::string> ids;
  for (const auto* list : {&item.snake_huggingface_model_ids, &item.camel_huggingface_model_ids}) {
    for (const std::string& raw_id : *list) {
      std::string id(trim_white_space(raw_id));
      if (!id.empty() && std::find(ids.begin(), ids.end(), id) == ids.end()) {
        ids.push_back(std::move(id));
      }
    }
  }
  return ids;
}

std::string cleaned_mapping_value(const RuntimeMappingValue& value) {
  if (const auto* single = std::get_if<std::string>(&value)) {
    return std::string(trim_white_space(*single));
  }
  for (const std::string& candidate : std::get<std::vector<std::string>>(value)) {
    const std::string_view trimmed = trim_white_space(candidate);
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  return {};
}

KeyedEntries<std::string> cleaned_mappings(const GatewayModelItem& item) {
  KeyedEntries<std::string> cleaned;
  for (const auto& [raw_key, raw_value] :
       merge_spellings(item.snake_runtime_model_mappings, item.camel_runtime_model_mappings)) {
    std::optional<std::string> key = normalised_runtime_key(raw_key);
    std::string value = cleaned_mapping_value(raw_value);
    if (key && !value.empty()) {
      store_replacing(cleaned, std::move(*key), std::move(value));
    }
  }
  return cleaned;
}

std::vector<ModelOptionPair> cleaned_pairs(const std::vector<ModelOptionPair>& raw_pairs) {
  std::vector<ModelOptionPair> pairs;
  for (const ModelOptionPair& raw_pair : raw_pairs) {
    ModelOptionPair pair{std::string(trim_white_space(raw_pair.name)),
                         std::string(trim_white_space(raw_pair.id))};
    const bool id_taken = std::any_of(pairs.begin(), pairs.end(), [&](const ModelOptionPair& kept) {
      return kept.id == pair.id;
    });
    if (!pair.name.empty() && !pair.id.empty() && !id_taken) {
      pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}

KeyedEntries<std::vector<ModelOptionPair>> cleaned_options(const GatewayModelItem& item) {
  KeyedEntries<std::vector<ModelOptionPair>> cleaned;
  for (const auto& [raw_key, raw_pairs] :
       merge_spellings(item.snake_runtime_model_options, item.camel_runtime_model_options)) {
    std::optional<std::string> key = normalised_runtime_key(raw_key);
    std::vector<ModelOptionPair> pairs = cleaned_pairs(raw_pairs);
    if (key && !pairs.empty()) {
      store_replacing(cleaned, std::move(*key), std::move(pairs));
    }
  }
  return cleaned;
}

}  // namespace

std::vector<CatalogEntry> clean_catalog(const std::vector<GatewayModelItem>& items) {
  std::vector<CatalogEntry> entries;
  std::set<std::string, std::less<>> kept_codes;
  for (const GatewayModelItem& item : items) {
    std::optional<std::string> code = chosen_model_code(item);
    if (!code || !kept_codes.insert(*code).second) {
      continue;
    }
    entries.push_back({std::move(*code), cleaned_huggingface_ids(item), cleaned_mappings(item),
                       cleaned_options(item)});
  }
  return entries;
}

nlohmann::ordered_json catalog_entry_json(const CatalogEntry& entry) {
  nlohmann::ordered_json mappings = nlohmann::ordered_json::object();
  for (const auto& [key, value] : entry.runtime_model_mappings) {
    mappings[key] = value;
  }
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  for (const auto& [key, pairs] : entry.runtime_model_options) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const ModelOptionPair& pair : pairs) {
      list.push_back(nlohmann::ordered_json::array({pair.name, pair.id}));
    }
    options[key] = std::move(list);
  }
  return {{"modelCode", entry.model_code},
          {"huggingfaceModelIds", entry.huggingface_model_ids},
          {"runtimeModelMappings", std::move(mappings)},
          {"runtimeModelOptions", std::move(options)}};
}

Result<nlohmann::ordered_json> decode_model_catalog(std::string_view body) {
  Result<std::vector<GatewayModelItem>> items = parse_catalog_body(body);
  if (!items) {
    return items.failure();
  }
  const std::vector<CatalogEntry> entries = clean_catalog(*items);
  if (entries.empty()) {
    return Failure{std::string(empty_catalog_failure_text)};
  }
  nlohmann::ordered_json models = nlohmann::ordered_json::array();
  for (const CatalogEntry& entry : entries) {
    models.push_back(catalog_entry_json(entry));
  }
  return nlohmann::ordered_json{{"models", std::move(models)}};
}

}  // namespace vediz::gateway
