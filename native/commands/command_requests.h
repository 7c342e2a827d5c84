#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "native/commands/command_arguments.h"
#include "native/gateway/desktop_version_check.h"
#include "native/gateway/model_catalog.h"
#include "native/lending/lending_rules.h"
#include "native/lending/pause_choice.h"
#include "native/platform/result.h"
#include "native/provider_process/launch.h"
#include "native/provider_process/one_shot.h"
#include "native/provider_process/profile_keys.h"
#include "native/provider_process/stop.h"

namespace vediz::commands {

// The converted arguments of each command of the table. Conversion only reads the page's JSON:
// it starts nothing and touches no file, so a bad argument is refused before anything runs.

struct LogStreamVisibility {
  bool visible = true;
};

struct ExternalUrl {
  std::string url;
};

struct LendingSnapshotRequest {
  bool every_source = false;  // the rules page shows every source, not only those of rules on
};

// The unattended settings as the page saves them; `start_at_login` absent leaves the system's
// entry as it is.
struct UnattendedSettingsRequest {
  bool resume_lending = true;
  std::optional<bool> start_at_login;
};

// The page's profile record, its known members checked (the keys among them are blanked when
// it is written); members the app does not know are kept as they are.
struct ProviderProfileRecord {
  nlohmann::json record;
};

struct LendingPause {
  lending::PauseChoice choice = lending::PauseChoice::until_resumed;
};

Result<provider_process::ProviderStartRequest> read_start_request(const ArgumentReader& arguments);
Result<provider_process::ProviderStopRequest> read_stop_request(const ArgumentReader& arguments);
Result<LogStreamVisibility> read_log_stream_visibility(const ArgumentReader& arguments);
Result<provider_process::ProviderCommandRequest> read_command_request(
    const ArgumentReader& arguments);
// A null or absent request stands for the catalog's defaults.
Result<std::optional<gateway::ModelCatalogRequest>> read_catalog_request(
    const ArgumentReader& arguments);
Result<gateway::DesktopVersionCheckRequest> read_version_check_request(
    const ArgumentReader& arguments);
Result<ExternalUrl> read_external_url(const ArgumentReader& arguments);
Result<provider_process::ProfileKeys> read_profile_keys(const ArgumentReader& arguments);
// The rules as the rules file holds them, checked as strictly as the file.
Result<lending::LendingRules> read_lending_rules(const ArgumentReader& arguments);
Result<LendingPause> read_lending_pause(const ArgumentReader& arguments);
Result<LendingSnapshotRequest> read_lending_snapshot_request(const ArgumentReader& arguments);
Result<UnattendedSettingsRequest> read_unattended_settings(const ArgumentReader& arguments);
Result<ProviderProfileRecord> read_provider_profile(const ArgumentReader& arguments);

// What any command of the table takes from the page; std::monostate for the commands without
// arguments.
using CommandRequest =
    std::variant<std::monostate, provider_process::ProviderStartRequest,
                 provider_process::ProviderStopRequest, LogStreamVisibility,
                 provider_process::ProviderCommandRequest,
                 std::optional<gateway::ModelCatalogRequest>, gateway::DesktopVersionCheckRequest,
                 ExternalUrl, provider_process::ProfileKeys, lending::LendingRules, LendingPause,
                 LendingSnapshotRequest, UnattendedSettingsRequest, ProviderProfileRecord>;

// Converts the argument record of the named command, the record's own type included. Nothing
// for a name that is not in the table.
std::optional<Result<CommandRequest>> read_command_arguments(std::string_view command,
                                                             const nlohmann::json& arguments);

}  // namespace vediz::commands
