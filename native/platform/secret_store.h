#pragma once

#include <optional>
#include <string>

#include "native/platform/result.h"

namespace vediz::platform {

// The user's protected secret store, keyed by application identifier and item name. Values
// never reach the disk in the clear; when no store is reachable every call fails with a text
// that says so. On Linux the Secret Service keeps them; on Windows each item is a file in the
// application's roaming folder, sealed for the current user by the data protection API, and a
// file that cannot be read, opened or understood is a failure, never "nothing stored".
Result<std::optional<std::string>> load_secret(const std::string& application_id,
                                               const std::string& item);
Result<void> save_secret(const std::string& application_id, const std::string& item,
                         const std::string& label, const std::string& value);
Result<void> delete_secret(const std::string& application_id, const std::string& item);

// Whether the store above is there to be asked, without asking it for anything or starting
// anything. On Linux: a session bus is reachable at its announced address (no bus is launched
// for the question) and the Secret Service name on it has an owner or can be activated. On
// Windows: always, the data protection API is part of the system.
bool secret_service_present();

// The store above in a few words, for logs ("Secret Service").
std::string secret_store_description();

}  // namespace vediz::platform
