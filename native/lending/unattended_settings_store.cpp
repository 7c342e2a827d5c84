/*
 * Loads and saves the unattended settings in one file, and moves a file it could not read aside
 * before writing a new one. load() leaves its outcome in `last_load_failed_`, which save() uses to
 * decide whether the present file must be kept.
 */
#include "native/lending/unattended_settings_store.h"

#include <optional>
#include <string>
#include <utility>

#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::lending {

UnattendedSettingsStore::UnattendedSettingsStore(std::filesystem::path folder)
    : folder_(std::move(folder)), file_(folder_ / std::string(unattended_settings_file_name)) {}

Result<UnattendedSettings> UnattendedSettingsStore::load() {
  // Assumes failure first, so each early error return leaves the flag set; only the two successful
  // ends clear it.
  last_load_failed_ = true;
  auto content = platform::read_file(file_);
  if (!content) {
    return content.failure();  // already names the file
  }
  if (!*content) {
    last_load_failed_ = false;
    return UnattendedSettings{};
  }
  auto settings = parse_unattended_settings(**content);
  if (!settings) {
    return Failure{platform::path_text(file_) + ": " + settings.error()};
  }
  last_load_failed_ = false;
  return settings;
}

bool UnattendedSettingsStore::current_file_broken() const {
  const auto content = platform::read_file(file_);
  if (!content) {
    return true;
  }
  // An absent file is not broken, while one that cannot be read counts as broken above.
  return *content && !parse_unattended_settings(**content);
}

Result<void> UnattendedSettingsStore::save(const UnattendedSettings& settings, TimePoint now) {
  const auto file_text = platform::path_text(file_);
  if (auto made = platform::create_directories(folder_); !made) {
    return Failure{"cannot write " + file_text + ": " + made.error()};
  }
  std::optional<std::filesystem::path> kept;
  // The file is read again even after a good load, since it may have changed on disk in the
  // meantime.
  if ((last_load_failed_ || current_file_broken()) && platform::path_exists(file_)) {
    const auto aside = folder_ / broken_unattended_settings_file_name(now);
    // A failed rename ends the save before anything is written, leaving the old file in place.
    if (auto renamed = platform::rename_without_replacing(file_, aside); !renamed) {
      return Failure{"cannot keep " + file_text + " as " + platform::path_text(aside) + ": " +
                     renamed.error()};
    }
    kept = aside;
  }
  if (auto written = platform::write_file_replacing(file_, unattended_settings_text(settings));
      !written) {
    std::string text = "cannot write " + file_text + ": " + written.error();
    // Put the user's file back, so the next start still reports it instead of taking defaults.
    if (kept) {
      if (auto restored = platform::rename_without_replacing(*kept, file_); !restored) {
        text += "; it is kept as " + platform::path_text(*kept);
      }
    }
    return Failure{text};
  }
  // The file now holds text written here, so the next save has no reason to move it aside on
  // account of an earlier load.
  last_load_failed_ = false;
  return {};
}

}  // namespace vediz::lending
