/*
 * Turns raw gateway items into a catalog without blanks or duplicates, and that catalog into JSON.
 * decode_model_catalog runs the whole path: parse the body, clean the items, refuse an empty
 * result, write the models array. Cleaning picks one code per item, merges the two spellings of
 * each list or object, trims the texts and drops what is left blank. Unlike parsing, it skips a
 * useless value or item and carries on.
 */
#include "native/gateway/catalog_cleaning.h"

#include <functional>
#include <optional>
#include <set>

#include "native/gateway/text_trim.h"

namespace vediz::gateway {
namespace {

// The snake_case entries, then each camelCase entry whose raw key is not already there.
template <typename Value>
RuntimeKeyedEntries<Value> merge_spellings(const RuntimeKeyedEntries<Value>& snake,
                                           const RuntimeKeyedEntries<Value>& camel) {
  // Keys are compared as sent, so "VLLM" in one spelling and "vllm" in the other both survive the
  // merge; they meet only once the keys are normalised.
  RuntimeKeyedEntries<Value> merged = snake;
  merged.insert(camel.begin(), camel.end());  // insert leaves a key already present alone
  return merged;
}

std::optional<std::string> normalised_runtime_key(std::string_view raw_key) {
  // Trimming and lowercasing make " vLLM " and "vllm" the same key; a key of white space alone has
  // no normal form and its entry is dropped.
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
      // With model_code "  " and id "m1" the result is nullopt, not "m1", and clean_catalog then
      // skips the item.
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
  // Holds views of the trimmed ids, not copies, so the item's strings must stay unchanged until
  // the function returns.
  std::set<std::string_view> kept;
  for (const auto* list : {&item.snake_huggingface_model_ids, &item.camel_huggingface_model_ids}) {
    for (const std::string& raw_id : *list) {
      const std::string_view id = trim_white_space(raw_id);
      // Order of first appearance is kept, snake_case list first: [" a ","b"] and ["a","c"] give
      // a, b, c. The blank test comes first, so an empty id never enters the set.
      if (!id.empty() && kept.insert(id).second) {
        ids.emplace_back(id);
      }
    }
  }
  return ids;
}

std::string cleaned_mapping_value(const RuntimeMappingValue& value) {
  if (const auto* single = std::get_if<std::string>(&value)) {
    return std::string(trim_white_space(*single));
  }
  // The first candidate with text wins: ["", " x ", "y"] gives "x". If all are blank the result is
  // empty, which tells cleaned_mappings to drop the entry.
  for (const std::string& candidate : std::get<std::vector<std::string>>(value)) {
    const std::string_view trimmed = trim_white_space(candidate);
    if (!trimmed.empty()) {
      return std::string(trimmed);
    }
  }
  return {};
}

std::map<std::string, std::string> cleaned_mappings(const GatewayModelItem& item) {
  std::map<std::string, std::string> cleaned;
  for (const auto& [raw_key, raw_value] :
       merge_spellings(item.snake_runtime_model_mappings, item.camel_runtime_model_mappings)) {
    std::optional<std::string> key = normalised_runtime_key(raw_key);
    std::string value = cleaned_mapping_value(raw_value);
    // The value is tested before the assignment, so a blank one cannot wipe out an earlier good
    // one. The map is walked in key order, where "VLLM" comes before "vllm": values "a" and "b"
    // leave "b", but "a" and " " leave "a".
    if (key && !value.empty()) {
      cleaned.insert_or_assign(std::move(*key), std::move(value));
    }
  }
  return cleaned;
}

std::vector<ModelOptionPair> cleaned_pairs(const std::vector<ModelOptionPair>& raw_pairs) {
  std::vector<ModelOptionPair> pairs;
  for (const ModelOptionPair& raw_pair : raw_pairs) {
    ModelOptionPair pair{std::string(trim_white_space(raw_pair.name)),
                         std::string(trim_white_space(raw_pair.id))};
    // Uniqueness is by trimmed id only, and the first pair keeps its place: (A, x), (B, " x "),
    // (A, y) becomes (A, x), (A, y).
    const bool id_taken = std::any_of(pairs.begin(), pairs.end(), [&](const ModelOptionPair& kept) {
      return kept.id == pair.id;
    });
    if (!pair.name.empty() && !pair.id.empty() && !id_taken) {
      pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}

std::map<std::string, std::vector<ModelOptionPair>> cleaned_options(const GatewayModelItem& item) {
  std::map<std::string, std::vector<ModelOptionPair>> cleaned;
  for (const auto& [raw_key, raw_pairs] :
       merge_spellings(item.snake_runtime_model_options, item.camel_runtime_model_options)) {
    std::optional<std::string> key = normalised_runtime_key(raw_key);
    std::vector<ModelOptionPair> pairs = cleaned_pairs(raw_pairs);
    if (key && !pairs.empty()) {
      // Keys that normalise alike do not pool their pairs: the list of the later raw key replaces
      // the earlier one whole.
      cleaned.insert_or_assign(std::move(*key), std::move(pairs));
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
    // The first item with a code wins, and a later one is dropped whole, its ids and runtimes not
    // merged in. The set gets its own copy of the code, which lets the entry below take the
    // original by move.
    if (!code || !kept_codes.insert(*code).second) {
      continue;
    }
    entries.push_back({std::move(*code), cleaned_huggingface_ids(item), cleaned_mappings(item),
                       cleaned_options(item)});
  }
  return entries;
}

namespace {

nlohmann::ordered_json option_list_json(const std::vector<ModelOptionPair>& pairs) {
  // Starting from array() makes an empty list come out as [] and not as null. Each pair is written
  // as [name, id], the order in which it was read.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ModelOptionPair& pair : pairs) {
    list.push_back(nlohmann::ordered_json::array({pair.name, pair.id}));
  }
  return list;
}

// The members go straight into the object's storage: the keys of a map are distinct already, and
// ordered_json's own insertion searches the members first, which is quadratic for a large object.
template <typename Value, typename ToJson>
nlohmann::ordered_json object_json(const std::map<std::string, Value>& entries, ToJson to_json) {
  // ordered_json writes members in storage order, so the output follows the map's sorted keys
  // whatever order the gateway used. An empty map becomes {}.
  nlohmann::ordered_json::object_t members;
  members.reserve(entries.size());
  for (const auto& [key, value] : entries) {
    members.emplace_back(key, to_json(value));
  }
  return members;
}

}  // namespace

nlohmann::ordered_json catalog_entry_json(const CatalogEntry& entry) {
  // A brace list whose elements are all pairs led by a string is built as a JSON object, with its
  // members in the order written here.
  return {{"modelCode", entry.model_code},
          {"huggingfaceModelIds", entry.huggingface_model_ids},
          {"runtimeModelMappings",
           object_json(entry.runtime_model_mappings,
                       [](const std::string& id) { return nlohmann::ordered_json(id); })},
          {"runtimeModelOptions", object_json(entry.runtime_model_options, option_list_json)}};
}

Result<nlohmann::ordered_json> decode_model_catalog(std::string_view body) {
  Result<std::vector<GatewayModelItem>> items = parse_catalog_body(body);
  if (!items) {
    return items.failure();
  }
  const std::vector<CatalogEntry> entries = clean_catalog(*items);
  // A body can be well formed and still end here: [] parses, and so does a list of items without a
  // usable code, but neither leaves an entry.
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
