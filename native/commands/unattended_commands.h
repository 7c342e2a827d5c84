#pragma once

#include "native/commands/app_handle.h"
#include "native/commands/command_requests.h"
#include "native/commands/dispatch.h"

namespace vediz::commands {

// `{"resumeLending": bool, "startAtLogin": bool | null}`: the settings file (its defaults when
// there is none) and whether the system starts the app at login, null where this host cannot.
// A settings file that cannot be read is an error naming it.
CommandReply unattended_settings_load(const AppHandle& app);

// Writes the settings file (a broken one is kept beside it), then turns the start at login on
// or off when the page asked for it; answers what load answers then. `startAtLogin` on a host
// that cannot start at login is refused before anything is written.
CommandReply unattended_settings_save(const AppHandle& app,
                                      const UnattendedSettingsRequest& request);

}  // namespace vediz::commands
