#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace vediz::shell {

// Per-user folders of the web view, keyed on the application identifier only, so the page's
// storage (profile, theme, scale) survives upgrades. XDG rules: a variable that is unset, empty
// or relative is ignored in favour of the home folder; nothing when neither is usable.
std::optional<std::filesystem::path> page_data_folder(
    const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home,
    std::string_view application_identifier);
std::optional<std::filesystem::path> page_cache_folder(
    const std::optional<std::string>& xdg_cache_home, const std::optional<std::string>& home,
    std::string_view application_identifier);

}  // namespace vediz::shell
