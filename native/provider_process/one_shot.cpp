/*
 * Runs the agent program once and returns its exit code with both output streams as text. The data
 * directory is resolved first because the process description is built from it, and the first step
 * that fails ends the call with its own failure.
 */
#include "native/provider_process/one_shot.h"

#include "native/platform/process.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/utf8_text.h"

namespace vediz::provider_process {

nlohmann::ordered_json to_json(const ProviderCommandOutput& output) {
  nlohmann::ordered_json json;
  json["exitCode"] = output.exit_code;
  json["stdout"] = output.stdout_text;
  json["stderr"] = output.stderr_text;
  return json;
}

Result<ProviderCommandOutput> provider_run_command(const ProviderHost& host,
                                                   const ProviderCommandRequest& request) {
  auto data_directory = resolve_data_directory(host);
  if (!data_directory) {
    return data_directory.failure();
  }
  auto described =
      describe_agent_process(*data_directory, request.args, request.env, request.cwd, {});
  if (!described) {
    return described.failure();
  }
  platform::ProcessSpec spec = std::move(described.value());
  spec.input = platform::InputMode::empty;
  auto run = platform::run_and_capture(std::move(spec));
  if (!run) {
    return run.failure();
  }
  // A nonzero exit code is still a successful result. Both streams are converted because
  // nlohmann's default dump throws on strings that are not valid UTF-8.
  return ProviderCommandOutput{run->status.code, to_valid_utf8(run->stdout_bytes),
                               to_valid_utf8(run->stderr_bytes)};
}

}  // namespace vediz::provider_process
