// Hands an arbitrary JSON value to the argument conversion of every command of the table, as the
// page's argument record. Conversion runs nothing, so no process, file or connection is touched.
// A refusal must name its command; a conversion never throws; a converted request holds no NUL
// character in any string that ends up in a C call (program arguments, environment, folders,
// file paths, platform URLs), since such a call would silently cut the string at the NUL.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <variant>

#include "native/commands/command_requests.h"

namespace {

namespace pp = vediz::provider_process;
using vediz::commands::CommandRequest;

constexpr std::string_view command_names[] = {
    "provider_start",
    "provider_stop",
    "provider_process_snapshot",
    "provider_set_log_stream_visible",
    "provider_run_command",
    "provider_default_paths",
    "provider_default_node_name",
    "provider_model_catalog",
    "provider_check_desktop_version",
    "open_external_url",
    "provider_profile_keys_load",
    "provider_profile_keys_save",
    "lending_rules_load",
    "lending_rules_save",
    "lending_snapshot",
    "lending_pause",
    "lending_resume",
    "unattended_settings_load",
    "unattended_settings_save",
    "provider_profile_load",
    "provider_profile_save",
};

void require(bool condition) {
  if (!condition) {
    std::abort();
  }
}

void require_c_string(std::string_view text) {
  require(text.find('\0') == std::string_view::npos);
}

template <typename Request>
void require_c_strings_in_launch(const Request& request) {
  for (const auto& argument : request.args) {
    require_c_string(argument);
  }
  for (const auto& [name, value] : request.env) {
    require_c_string(name);
    require_c_string(value);
  }
  if (request.cwd) {
    require_c_string(*request.cwd);
  }
}

struct CStringCheck {
  void operator()(const std::monostate&) const {}
  void operator()(const pp::ProviderStartRequest& request) const {
    require_c_strings_in_launch(request);
    require_c_string(request.control_path);
  }
  void operator()(const pp::ProviderStopRequest& request) const {
    require_c_string(request.control_path);
  }
  void operator()(const vediz::commands::LogStreamVisibility&) const {}
  void operator()(const pp::ProviderCommandRequest& request) const {
    require_c_strings_in_launch(request);
  }
  void operator()(const std::optional<vediz::gateway::ModelCatalogRequest>& request) const {
    if (request && request->gateway_base_url) {
      require_c_string(*request->gateway_base_url);
    }
  }
  void operator()(const vediz::gateway::DesktopVersionCheckRequest& request) const {
    require_c_string(request.provider_base_url);
  }
  // Compared with the one allowed downloads page before anything is opened.
  void operator()(const vediz::commands::ExternalUrl&) const {}
  // Stored as one encoded blob, never as a C string.
  void operator()(const pp::ProfileKeys&) const {}
  // Program names are only compared; the rules go to their file as JSON.
  void operator()(const vediz::lending::LendingRules&) const {}
  void operator()(const vediz::commands::LendingPause&) const {}
  void operator()(const vediz::commands::LendingSnapshotRequest&) const {}
  void operator()(const vediz::commands::UnattendedSettingsRequest&) const {}
  // Its texts become the agent's arguments and file paths at an unattended start; the keys are
  // blanked before it is kept, and members the app does not know are never read.
  void operator()(const vediz::commands::ProviderProfileRecord& profile) const {
    for (const auto& [name, value] : profile.record.items()) {
      if (name != "apiKey" && name != "runtimeApiKey" && is_profile_text(name)) {
        require(value.is_string());
        require_c_string(value.get_ref<const std::string&>());
      }
    }
  }

  static bool is_profile_text(std::string_view name) {
    for (const std::string_view text :
         {"id", "name", "modelCode", "apiFormat", "baseUrl", "runtimeModelId", "nodeName",
          "providerBaseUrl", "relayWsUrl", "statePath", "logLevel", "supervisorControlPath",
          "ollamaBaseUrl"}) {
      if (name == text) {
        return true;
      }
    }
    return false;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto arguments =
      nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (arguments.is_discarded()) {
    return 0;
  }
  for (const std::string_view command : command_names) {
    const auto request = vediz::commands::read_command_arguments(command, arguments);
    require(request.has_value());
    if (!*request) {
      // The rules are checked as their file is, in the file's own words.
      const bool rules_error =
          command == "lending_rules_save" && request->error().starts_with("出借规则无效：");
      require(rules_error ||
              request->error().find("command `" + std::string(command) + "`") != std::string::npos);
      continue;
    }
    std::visit(CStringCheck{}, request->value());
  }
  return 0;
}
