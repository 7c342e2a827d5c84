/*
 * Derives the web view's data and cache folders by appending the application identifier to the
 * platform's per-user folders; nothing is created on disk here.
 */
#include "native/page/page_storage.h"

#include "native/platform/paths.h"

namespace vediz::page {

namespace {

std::optional<std::filesystem::path> joined(std::optional<std::filesystem::path> base,
                                            std::string_view application_identifier) {
  if (!base) {
    return std::nullopt;
  }
  // The identifier must be a relative path, since `/` lets an absolute right side replace the
  // base.
  return *base / application_identifier;
}

}  // namespace

std::optional<std::filesystem::path> page_data_folder(std::string_view application_identifier) {
  return joined(platform::user_data_folder(), application_identifier);
}

std::optional<std::filesystem::path> page_cache_folder(std::string_view application_identifier) {
  return joined(platform::user_cache_folder(), application_identifier);
}

}  // namespace vediz::page
