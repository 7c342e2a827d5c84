#pragma once

#include <string>
#include <string_view>

#include "native/lending/kept_file_store.h"
#include "native/lending/unattended_settings.h"

namespace vediz::lending {

struct UnattendedSettingsFileFormat {
  using Value = UnattendedSettings;
  static constexpr std::string_view file_name = unattended_settings_file_name;
  static Result<UnattendedSettings> parse(std::string_view text) {
    return parse_unattended_settings(text);
  }
  static std::string text(const UnattendedSettings& settings) {
    return unattended_settings_text(settings);
  }
  static std::string broken_file_name(TimePoint now) {
    return broken_unattended_settings_file_name(now);
  }
};

// The unattended settings' file, kept as the rules file is: a broken one is kept beside the new
// one as `broken_unattended_settings_file_name(now)`.
using UnattendedSettingsStore = KeptFileStore<UnattendedSettingsFileFormat>;

}  // namespace vediz::lending
