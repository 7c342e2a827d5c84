#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/process.h"
#include "native/platform/result.h"
#include "native/provider_process/output_capture.h"
#include "native/provider_process/process_state.h"
#include "native/provider_process/provider_host.h"

namespace vediz::provider_process {

inline constexpr std::string_view agent_program_stem = "ferrule";
inline constexpr std::string_view state_path_flag = "--state-path";
inline constexpr std::string_view control_path_flag = "--supervisor-control-path";
inline constexpr std::string_view already_active_text = "provider process is already active";
inline constexpr std::string_view no_bundled_agent_text =
    "no bundled provider binary configured for this platform";
// The system log line of a launch whose agent had to stay in the job object the application runs
// in: whoever started the application in that job may end the agent with it.
inline constexpr std::string_view agent_held_in_job_text =
    "供应进程无法脱离桌面端所在的 Windows 作业对象，桌面端退出时它可能被一并结束。";

using EnvironmentMap = std::map<std::string, std::string>;

struct ProviderStartRequest {
  std::vector<std::string> args;
  EnvironmentMap env;
  std::optional<std::string> cwd;
  std::string control_path;
};

struct ResolvedPathFlags {
  std::vector<std::string> args;
  std::vector<std::filesystem::path> paths;
};

// Makes the values of the two file path flags absolute under `base`; nothing else is touched.
Result<ResolvedPathFlags> resolve_path_flags(const std::vector<std::string>& args,
                                             const std::filesystem::path& base);

// Creates the parent folder of each path, stopping at the first failure.
Result<void> ensure_parent_directories(const std::vector<std::filesystem::path>& paths);

// The agent program that ships beside the running program.
Result<std::filesystem::path> resolve_agent_executable();

// The request's variables with PATH replaced by the request's own entries followed by the
// application's, blanks and repeats dropped.
EnvironmentMap build_agent_environment(const EnvironmentMap& env);
EnvironmentMap build_agent_environment(const EnvironmentMap& env,
                                       const std::optional<std::string>& application_path);

// The agent program with the page's arguments, ready to start: path flags resolved under the
// data directory, the folders of those files and of `extra_files` created, PATH merged.
Result<platform::ProcessSpec> describe_agent_process(
    const std::filesystem::path& data_directory, const std::vector<std::string>& args,
    const EnvironmentMap& env, const std::optional<std::string>& cwd,
    std::vector<std::filesystem::path> extra_files);

// `start_thread` starts the agent's reader and watcher threads.
Result<ProviderProcessSnapshot> provider_start(
    ProviderHost& host, ProviderProcessState& state, const ProviderStartRequest& request,
    const ThreadStarter& start_thread = start_system_thread);

}  // namespace vediz::provider_process
