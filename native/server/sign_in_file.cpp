/*
 * Builds the sign-in file's path under the user's runtime folder, or the data folder without one;
 * nullopt when neither is known.
 */
#include "native/server/sign_in_file.h"

#include "deployment_settings.h"
#include "native/platform/paths.h"

namespace vediz::server {

std::optional<std::filesystem::path> sign_in_file() {
  auto folder = platform::user_runtime_folder();
  if (!folder) {
    folder = platform::user_data_folder();
  }
  if (!folder) {
    return std::nullopt;
  }
  return *folder / std::string(deployment::application_identifier) / "server-sign-in";
}

}  // namespace vediz::server
