/*
 * Works out the agent's default file paths and node name from the host's settings folder, the
 * environment and the hostname program. The state and control files share one data directory, and
 * their paths become UTF-8 text only once fully joined.
 */
#include "native/provider_process/defaults.h"

#include "deployment_settings.h"
#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"
#include "native/platform/process.h"
#include "native/provider_process/utf8_text.h"

namespace vediz::provider_process {
namespace {

std::string hostname_program_output() {
  platform::ProcessSpec spec;
  spec.program = platform::program_file_name("hostname");
  spec.input = platform::InputMode::empty;
  auto run = platform::run_and_capture(spec);
  if (!run) {
    // An empty result tells the caller to move on to its fixed fallback name.
    return {};
  }
  return std::string(trim_unicode_whitespace(to_valid_utf8(run->stdout_bytes)));
}

}  // namespace

Result<std::filesystem::path> resolve_data_directory(const ProviderHost& host) {
  auto folder = host.user_config_folder();
  if (!folder) {
    return Failure{std::string(unknown_path_text)};
  }
  return *folder / std::string(deployment::application_identifier);
}

std::filesystem::path resolve_against(const std::filesystem::path& base, const std::string& path) {
  auto candidate = platform::path_from_text(path);
  if (candidate.is_absolute()) {
    return candidate;
  }
  // On Windows a path such as "\x" has no drive and so is not absolute; joining it keeps only the
  // drive of the base.
  return base / candidate;
}

std::string path_text(const std::filesystem::path& path) {
  return to_valid_utf8(platform::path_text(path));
}

nlohmann::ordered_json to_json(const ProviderDefaultPaths& paths) {
  nlohmann::ordered_json json;
  json["statePath"] = paths.state_path;
  json["supervisorControlPath"] = paths.supervisor_control_path;
  return json;
}

std::string provider_default_node_name() {
  auto name = platform::unicode_environment_variable("COMPUTERNAME");
  if (!name) {
    // Read only when COMPUTERNAME is absent: a blank COMPUTERNAME goes straight on to the hostname
    // program.
    name = platform::unicode_environment_variable("HOSTNAME");
  }
  if (name && !trim_unicode_whitespace(*name).empty()) {
    // Trimming only decides whether the name is blank; the value is returned with its surrounding
    // white space.
    return *name;
  }
  if (auto reported = hostname_program_output(); !reported.empty()) {
    return reported;
  }
  return std::string(fallback_node_name);
}

Result<ProviderDefaultPaths> provider_default_paths(const ProviderHost& host) {
  auto directory = resolve_data_directory(host);
  if (!directory) {
    return directory.failure();
  }
  // Creates the folder alone; the two files are only named here.
  if (auto created = platform::create_directories(*directory); !created) {
    return created.failure();
  }
  return ProviderDefaultPaths{
      path_text(*directory / std::string(default_state_file_name)),
      path_text(*directory / std::string(default_control_file_name)),
  };
}

}  // namespace vediz::provider_process
