#pragma once

#include <nlohmann/json.hpp>
#include <optional>

#include "native/commands/app_handle.h"
#include "native/platform/result.h"

namespace vediz::commands {

// The one profile the native side keeps for the page, in `provider-profile.json` of the app's
// per-user folder, with a managed profile's settings over it where the host has one.

// {"profile": the saved record with the managed settings over it, or null when neither exists;
//  "managed": null or {"file": path, "fields": [the members the file holds]}}.
Result<nlohmann::json> load_provider_profile(const AppHandle& app);

// Saves the page's record (checked by the command's argument reader) with its keys blanked and
// the managed settings kept as the file has them; replies as the load does.
Result<nlohmann::json> save_provider_profile(const AppHandle& app, nlohmann::json profile);

// The record a start without the page uses: the saved one with the managed settings over it,
// or nothing when neither exists.
Result<std::optional<nlohmann::json>> saved_or_managed_profile(const AppHandle& app);

}  // namespace vediz::commands
