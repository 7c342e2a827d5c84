// Feeds arbitrary bytes to the catalog body reader and cleaner, and checks what the page would be
// handed: every kept value trimmed and non-blank, codes unique, ids distinct within their list,
// runtime keys normalised, and the result serialisable as JSON text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "native/gateway/catalog_cleaning.h"
#include "native/gateway/text_trim.h"

namespace {

using vediz::gateway::ascii_lowercase;
using vediz::gateway::CatalogEntry;
using vediz::gateway::trim_white_space;

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

bool is_clean(std::string_view text) {
  return !text.empty() && trim_white_space(text) == text;
}

void check_entry(const CatalogEntry& entry) {
  require(is_clean(entry.model_code));
  std::set<std::string> ids;
  for (const std::string& id : entry.huggingface_model_ids) {
    require(is_clean(id) && ids.insert(id).second);
  }
  std::set<std::string> mapping_keys;
  for (const auto& [key, value] : entry.runtime_model_mappings) {
    require(is_clean(key) && ascii_lowercase(key) == key && mapping_keys.insert(key).second);
    require(is_clean(value));
  }
  std::set<std::string> option_keys;
  for (const auto& [key, pairs] : entry.runtime_model_options) {
    require(is_clean(key) && ascii_lowercase(key) == key && option_keys.insert(key).second);
    require(!pairs.empty());
    std::set<std::string> pair_ids;
    for (const auto& pair : pairs) {
      require(is_clean(pair.name) && is_clean(pair.id) && pair_ids.insert(pair.id).second);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto items = vediz::gateway::parse_catalog_body(body);
  if (!items) {
    require(items.error() == "error decoding response body");
    return 0;
  }
  const auto entries = vediz::gateway::clean_catalog(*items);
  std::set<std::string> codes;
  for (const CatalogEntry& entry : entries) {
    check_entry(entry);
    require(codes.insert(entry.model_code).second);
  }
  const auto result = vediz::gateway::decode_model_catalog(body);
  require(result.ok() == !entries.empty());
  if (result) {
    static_cast<void>(result->dump());  // throws, and so fails, on text that is not UTF-8
  }
  return 0;
}
