#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vediz::page {

// Per-user folders of the web view, keyed on the application identifier only, so the page's
// storage (profile, theme, scale) survives upgrades; nothing when the system has no per-user
// folder for them.
std::optional<std::filesystem::path> page_data_folder(std::string_view application_identifier);
std::optional<std::filesystem::path> page_cache_folder(std::string_view application_identifier);

}  // namespace vediz::page
