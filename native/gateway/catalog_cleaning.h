#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "native/gateway/catalog_body.h"
#include "native/platform/result.h"

namespace vediz::gateway {

// One usable model of the catalog, as the page receives it.
struct CatalogEntry {
  std::string model_code;
  std::vector<std::string> huggingface_model_ids;
  std::map<std::string, std::string> runtime_model_mappings;
  std::map<std::string, std::vector<ModelOptionPair>> runtime_model_options;
};

// Turns the gateway's items into catalog entries: codes chosen, trimmed and unique, ids and
// pairs trimmed and de-duplicated, runtime keys normalised; unusable items and values dropped.
std::vector<CatalogEntry> clean_catalog(const std::vector<GatewayModelItem>& items);

inline constexpr std::string_view empty_catalog_failure_text = "model catalog is empty";

// The command result {"models": [...]} for a catalog response body: parsed, cleaned, and
// refused when nothing usable is left.
Result<nlohmann::ordered_json> decode_model_catalog(std::string_view body);

nlohmann::ordered_json catalog_entry_json(const CatalogEntry& entry);

}  // namespace vediz::gateway
