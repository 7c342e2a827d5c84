#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"
#include "native/provider_process/launch.h"
#include "native/provider_process/profile_keys.h"

namespace vediz::provider_process {

// The start request the page builds from its profile, built here from the same stored record for
// a start without the page. Every rule matches the page's builder to the letter (a shared fixture
// of cases holds both to it): texts are trimmed as JavaScript trims, a member of another type
// reads as blank, the two limits are truncated and clamped.

inline constexpr std::string_view desktop_version_variable = "PROVIDER_AGENT_DESKTOP_VERSION";
inline constexpr std::string_view unsupported_runtime_text =
    "不支持此推理框架，请联系霁川平台添加更多推理框架。";
inline constexpr std::string_view missing_api_key_text = "请填写 API 密钥";
inline constexpr std::string_view missing_model_text = "请选择供应模型";
inline constexpr std::string_view missing_runtime_url_text = "请填写推理框架服务 URL";

// The text without the white space and line terminators JavaScript's trim() removes.
std::string_view trim_page_text(std::string_view text);

// The member's text trimmed, or "" when it is absent or no string.
std::string trimmed_member(const nlohmann::json& profile, std::string_view name);

// Blank means the default runtime; an identifier outside the runtime table fails with
// `unsupported_runtime_text`.
Result<std::string> resolve_runtime(const nlohmann::json* value);

// A whole number within the setting's limits, or nothing when the value is no finite number.
std::optional<std::int64_t> clamp_numeric_setting(std::string_view setting,
                                                  const nlohmann::json* value);

// The agent's command line after the program name, for a profile whose runtime is resolved.
std::vector<std::string> build_start_arguments(const nlohmann::json& profile,
                                               std::string_view control_path);

// {"PROVIDER_AGENT_DESKTOP_VERSION": version without blanks and one leading "v"}, or empty.
EnvironmentMap desktop_version_environment(std::string_view version);

// Never blank: the profile's control file, else a name built from its id.
std::string control_path_of(const nlohmann::json& profile);

// The first required item the profile lacks, or "" when a start may be attempted.
std::string start_validation_message(const nlohmann::json& profile);

// "" for a blank key or one that begins with `key_prefix`, else the key warning text.
std::string api_key_format_message(std::string_view key, std::string_view key_prefix);

// The profile with the stored keys in place of its blank ones, checked as the page checks a
// start (required fields, then the key's format, then the runtime), turned into the request.
// A refusal is the page's own text.
Result<ProviderStartRequest> start_request_from_profile(nlohmann::json profile,
                                                        const ProfileKeys& keys,
                                                        std::string_view key_prefix,
                                                        std::string_view desktop_version);

}  // namespace vediz::provider_process
