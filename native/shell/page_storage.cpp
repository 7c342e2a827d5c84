/*
 * Builds the web view's data and cache paths from values the caller passes in, reading no
 * environment and creating no folder itself.
 */
#include "native/shell/page_storage.h"

namespace vediz::shell {

namespace {

bool usable_base(const std::optional<std::string>& value) {
  // The presence test comes first because the later ones dereference the value.
  return value && !value->empty() && std::filesystem::path(*value).is_absolute();
}

std::optional<std::filesystem::path> xdg_folder(const std::optional<std::string>& xdg_value,
                                                const std::optional<std::string>& home,
                                                const std::filesystem::path& home_relative,
                                                std::string_view application_identifier) {
  if (usable_base(xdg_value)) {
    // The identifier must be relative, since operator/ drops the left side when the right side is
    // absolute.
    return std::filesystem::path(*xdg_value) / application_identifier;
  }
  if (usable_base(home)) {
    // Only this branch adds the home-relative part: for "app", an XDG value of /x gives /x/app,
    // while home /h gives /h/.cache/app.
    return std::filesystem::path(*home) / home_relative / application_identifier;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> page_data_folder(
    const std::optional<std::string>& xdg_data_home, const std::optional<std::string>& home,
    std::string_view application_identifier) {
  return xdg_folder(xdg_data_home, home, ".local/share", application_identifier);
}

std::optional<std::filesystem::path> page_cache_folder(
    const std::optional<std::string>& xdg_cache_home, const std::optional<std::string>& home,
    std::string_view application_identifier) {
  return xdg_folder(xdg_cache_home, home, ".cache", application_identifier);
}

}  // namespace vediz::shell
