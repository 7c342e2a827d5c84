#pragma once

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

#include "native/commands/app_handle.h"
#include "native/platform/result.h"
#include "native/provider_process/process_state.h"

namespace vediz::commands {

// A command's outcome: its JSON result (null for commands without one) or its error text.
using CommandReply = Result<nlohmann::ordered_json>;

struct CommandCall {
  std::string name;
  nlohmann::json arguments;  // the page's argument record
  // Called exactly once, possibly on another thread for the long-running commands.
  std::function<void(CommandReply)> reply;
};

// The shell's one command handler. Returns false, touching nothing, for a name that is not in
// the command table (names match exactly, case included); the shell then rejects the call.
bool dispatch_command(AppHandle& app, provider_process::ProviderProcessState& state,
                      CommandCall call);

}  // namespace vediz::commands
