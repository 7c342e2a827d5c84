#pragma once

#include <string>
#include <string_view>

#include "native/lending/lending_rules.h"
#include "native/platform/result.h"

namespace vediz::lending {

// How the app lends while nobody watches. Whether it starts at login is not kept here: the
// system's own entry (the Run value, the autostart entry) is the truth of that.
struct UnattendedSettings {
  bool resume_lending = true;  // lending that was wanted when the app ended starts again

  bool operator==(const UnattendedSettings&) const = default;
};

inline constexpr int unattended_settings_version = 1;
inline constexpr std::string_view unattended_settings_file_name = "unattended-settings.json";

// Reads the file's text strictly, as the rules file is read: every member required, nothing
// else allowed, a failure "自动运行设置无效：..." naming the member and why.
Result<UnattendedSettings> parse_unattended_settings(std::string_view text);

// `{"version": 1, "resumeLending": true}`, two-space indents, a final newline.
std::string unattended_settings_text(const UnattendedSettings& settings);

// "unattended-settings.broken-20250330T060000Z.json": a file that could not be read is kept
// under this name beside the new one.
std::string broken_unattended_settings_file_name(TimePoint now);

}  // namespace vediz::lending
