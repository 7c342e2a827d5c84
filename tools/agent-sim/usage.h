#pragma once

#include <string>
#include <string_view>

namespace agent_sim {

// A command line or setting the agent refuses; the caller prints it and exits with code 2.
struct UsageError {
  std::string message;
};

inline constexpr int kUsageExitCode = 2;

// Prints the message and the usage text on standard error; returns kUsageExitCode.
int fail_with_usage(std::string_view message);

inline constexpr std::string_view kUsageText =
    "usage: ferrule <command> [options]\n"
    "\n"
    "commands:\n"
    "  start --api-key <key> --model <code> --api-format <runtime> [options]\n"
    "      --base-url <url>  --runtime-model-id <id>  --runtime-api-key <key>\n"
    "      --node-name <name>  --provider-base-url <url>  --relay-ws-url <url>\n"
    "      --state-path <file>  --log-level <debug|info|warn|error>  --p2p-enabled\n"
    "      --max-p2p-connections <n>  --max-total-concurrency <n>\n"
    "      --supervisor-control-path <file>\n"
    "  models [list] [--json]\n"
    "  preflight start [start options]\n";

}  // namespace agent_sim
