#pragma once

#include <filesystem>

#include "native/lending/unattended_settings.h"
#include "native/platform/result.h"

namespace vediz::lending {

// The unattended settings' file in the app's per-user folder, kept as the rules store keeps the
// rules: a file that cannot be read is reported, never taken for the defaults, and is kept
// beside the new one when new settings are saved. One store per folder, used from one thread.
class UnattendedSettingsStore {
 public:
  explicit UnattendedSettingsStore(std::filesystem::path folder);

  const std::filesystem::path& file() const { return file_; }

  // The settings in the file, or the defaults when there is no file. A file that cannot be read
  // or holds invalid settings is an error naming the file and why, and stays as it is.
  Result<UnattendedSettings> load();

  // Writes the settings in one step, making the folder when it is missing. A broken file there
  // is first renamed beside it to `broken_unattended_settings_file_name(now)`; a name already
  // taken is an error, never replaced.
  Result<void> save(const UnattendedSettings& settings, TimePoint now);

 private:
  bool current_file_broken() const;

  std::filesystem::path folder_;
  std::filesystem::path file_;
  bool last_load_failed_ = false;
};

}  // namespace vediz::lending
