/*
 * Converts the unattended settings to and from their JSON text. Reading stops at the first
 * failure, in the order syntax, member names, version, value, and the failure is passed on
 * unchanged.
 */
#include "native/lending/unattended_settings.h"

#include <nlohmann/json.hpp>

#include "native/lending/rules_file.h"
#include "native/lending/strict_json.h"

namespace vediz::lending {
namespace {

constexpr std::string_view invalid_prefix = "自动运行设置无效";

}  // namespace

Result<UnattendedSettings> parse_unattended_settings(std::string_view text) {
  auto document = parse_strict_json(text, invalid_prefix);
  if (!document) {
    return document.failure();
  }
  const StrictRecord root(*document, "", invalid_prefix);
  // Runs before the version check, so a text with another version and an extra member is refused
  // for the member.
  if (auto members = root.check_members({"version", "resumeLending"}); !members) {
    return members.failure();
  }
  // Equal bounds accept exactly one version.
  if (auto version =
          root.integer("version", unattended_settings_version, unattended_settings_version);
      !version) {
    return version.failure();
  }
  auto resume = root.boolean("resumeLending");
  if (!resume) {
    return resume.failure();
  }
  return UnattendedSettings{*resume};
}

std::string unattended_settings_text(const UnattendedSettings& settings) {
  // The ordered type writes members as listed here; plain `json` would sort them by name.
  const nlohmann::ordered_json document = {
      {"version", unattended_settings_version},
      {"resumeLending", settings.resume_lending},
  };
  return document.dump(2) + "\n";
}

std::string broken_unattended_settings_file_name(TimePoint now) {
  return broken_file_name("unattended-settings", now);
}

}  // namespace vediz::lending
