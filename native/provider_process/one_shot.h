#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "native/platform/result.h"
#include "native/provider_process/launch.h"
#include "native/provider_process/provider_host.h"

namespace vediz::provider_process {

struct ProviderCommandRequest {
  std::vector<std::string> args;
  EnvironmentMap env;
  std::optional<std::string> cwd;
};

struct ProviderCommandOutput {
  std::int32_t exit_code = 0;
  std::string stdout_text;
  std::string stderr_text;
};

nlohmann::ordered_json to_json(const ProviderCommandOutput& output);

// Runs the agent once with the page's arguments and collects everything it writes. Independent
// of the supervised agent: no state, no events.
Result<ProviderCommandOutput> provider_run_command(const ProviderHost& host,
                                                   const ProviderCommandRequest& request);

}  // namespace vediz::provider_process
