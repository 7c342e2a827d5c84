#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "native/platform/result.h"

namespace vediz::gateway {

struct ModelCatalogRequest {
  std::optional<std::string> gateway_base_url;
};

inline constexpr std::string_view model_catalog_path = "/platform/v1/models";

// The request's gateway base URL when it has a non-blank one, else the deployment's gateway.
std::string catalog_base_url(const std::optional<ModelCatalogRequest>& request);

// GET the gateway's model catalog and clean it; the value is {"models": [...]}. Blocks for the
// whole transfer, so the command table runs it off the thread that serves commands.
Result<nlohmann::ordered_json> fetch_model_catalog(
    const std::optional<ModelCatalogRequest>& request);

}  // namespace vediz::gateway
