#pragma once

#include "native/commands/app_handle.h"
#include "native/platform/result.h"
#include "native/provider_process/launch.h"

namespace vediz::commands {

// The request a start from the page would send for the saved profile (with a managed profile's
// settings over it), for a start without the page: the keys are read from the app's key store
// now, the start is checked as the page checks it, and then this desktop version is checked
// with the platform (skipped when the provider API base URL is blank; a check that fails does not
// hold the start back, as on the page). A refusal is the page's text: a required field's, the key
// warning, the unsupported runtime's, or the version verdict's. Blocks for the version check's
// HTTP call, so it is called off the thread that serves the page.
Result<provider_process::ProviderStartRequest> unattended_start_request(AppHandle& app);

}  // namespace vediz::commands
