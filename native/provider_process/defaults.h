#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "native/platform/result.h"
#include "native/provider_process/provider_host.h"

namespace vediz::provider_process {

inline constexpr std::string_view default_state_file_name = "provider-agent-state.json";
inline constexpr std::string_view default_control_file_name = "provider-agent-control.json";
inline constexpr std::string_view fallback_node_name = "local-provider-node";
inline constexpr std::string_view unknown_path_text = "unknown path";

// The per-user settings folder joined with the application identifier; computed on every use,
// never created here.
Result<std::filesystem::path> resolve_data_directory(const ProviderHost& host);

// Where relative agent file paths live: absolute paths stay, others join the data directory.
std::filesystem::path resolve_against(const std::filesystem::path& base, const std::string& path);

// The path as UTF-8 text, with ill-formed bytes replaced.
std::string path_text(const std::filesystem::path& path);

struct ProviderDefaultPaths {
  std::string state_path;
  std::string supervisor_control_path;
};
nlohmann::ordered_json to_json(const ProviderDefaultPaths& paths);

// This machine's name for the agent to register under; never fails.
std::string provider_default_node_name();

Result<ProviderDefaultPaths> provider_default_paths(const ProviderHost& host);

}  // namespace vediz::provider_process
