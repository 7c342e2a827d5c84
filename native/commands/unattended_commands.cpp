/*
 * Reads and writes the unattended settings, which live in two places: a settings file in the data
 * directory and the system's own start-at-login entry. Each call opens a new store, so nothing is
 * cached between commands. Saving checks the request, writes the file, changes the login entry and
 * then answers by loading again.
 */
#include "native/commands/unattended_commands.h"

#include <chrono>

#include "native/lending/unattended_settings_store.h"
#include "native/provider_process/defaults.h"

namespace vediz::commands {
namespace {

using Json = nlohmann::ordered_json;

Result<lending::UnattendedSettingsStore> settings_store(const AppHandle& app) {
  auto folder = provider_process::resolve_data_directory(app);
  if (!folder) {
    return folder.failure();
  }
  return lending::UnattendedSettingsStore(std::move(*folder));
}

}  // namespace

CommandReply unattended_settings_load(const AppHandle& app) {
  auto store = settings_store(app);
  if (!store) {
    return store.failure();
  }
  const auto settings = store->load();
  if (!settings) {
    return settings.failure();
  }
  // Stays null when the host has no login entry, which the page can tell apart from false.
  Json start_at_login = nullptr;
  if (const auto& entry = app.login_start()) {
    const auto enabled = platform::login_start_enabled(*entry);
    if (!enabled) {
      return enabled.failure();
    }
    start_at_login = *enabled;
  }
  return Json{{"resumeLending", settings->resume_lending}, {"startAtLogin", start_at_login}};
}

CommandReply unattended_settings_save(const AppHandle& app,
                                      const UnattendedSettingsRequest& request) {
  const auto& entry = app.login_start();
  // Only the presence of the value counts here: a request to turn the start off is refused as well
  // when there is no entry.
  if (request.start_at_login && !entry) {
    return Failure{
        "invalid argument `settings.startAtLogin` of command `unattended_settings_save`: this "
        "host cannot start at login"};
  }
  auto store = settings_store(app);
  if (!store) {
    return store.failure();
  }
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  if (auto saved = store->save({request.resume_lending}, now); !saved) {
    return saved.failure();
  }
  // An absent value leaves the login entry as it is. The file is already written by now, so a
  // failure below does not undo the saved settings.
  if (request.start_at_login) {
    const auto changed = *request.start_at_login ? platform::enable_login_start(*entry)
                                                 : platform::disable_login_start(*entry);
    if (!changed) {
      return changed.failure();
    }
  }
  // Reading both places back makes the reply show what is in force, not what was asked for.
  return unattended_settings_load(app);
}

}  // namespace vediz::commands
