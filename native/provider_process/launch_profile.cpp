/*
 * Turns a stored JSON profile and separately held keys into a ProviderStartRequest, or into the
 * text that says why no start is possible. start_request_from_profile drives it: it fills blank
 * keys, checks the required fields, the key prefix and the runtime in that order, then picks the
 * control path and builds the arguments and environment. Text options are read through member_of
 * and trimmed_value, so an absent member, one of another type and a blank text all become the same
 * empty string. The functions share constant tables but no changing state.
 */
#include "native/provider_process/launch_profile.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "native/provider_process/utf8_text.h"

namespace vediz::provider_process {
namespace {

using Json = nlohmann::json;

// Entries must be lower case: resolve_runtime lowers the letters A to Z before it searches here,
// so an entry with a capital could not be matched.
constexpr std::array<std::string_view, 5> runtime_ids = {"unsloth", "vllm", "llama.cpp", "omlx",
                                                         "lmstudio"};
constexpr std::string_view default_runtime = "unsloth";

// Both ends are allowed values. A setting without an entry in the table below gets no number from
// clamp_numeric_setting, and so no flag.
struct NumericLimits {
  std::string_view setting;
  std::int64_t min;
  std::int64_t max;
};
constexpr std::array<NumericLimits, 2> numeric_limits = {
    NumericLimits{"maxP2pConnections", 1, 1000}, NumericLimits{"maxTotalConcurrency", 1, 2}};

// WhiteSpace and LineTerminator of ECMAScript: unlike Unicode's White_Space it holds U+FEFF
// and not U+0085.
bool is_page_blank(char32_t code_point) {
  return (code_point >= 0x09 && code_point <= 0x0D) || code_point == 0x20 || code_point == 0xA0 ||
         code_point == 0x1680 || (code_point >= 0x2000 && code_point <= 0x200A) ||
         code_point == 0x2028 || code_point == 0x2029 || code_point == 0x202F ||
         code_point == 0x205F || code_point == 0x3000 || code_point == 0xFEFF;
}

// The pointer leads into the profile itself, so it must not be kept past a change to that profile.
// Null means absent; a member that holds JSON null yields a valid pointer, and callers test for
// that case themselves.
const Json* member_of(const Json& profile, std::string_view name) {
  if (!profile.is_object()) {
    return nullptr;
  }
  const auto found = profile.find(name);
  return found == profile.end() ? nullptr : &*found;
}

std::string trimmed_value(const Json* value) {
  return value != nullptr && value->is_string()
             ? std::string(trim_page_text(value->get_ref<const std::string&>()))
             : std::string();
}

// `baseUrl`, under its older name where absent or null (an empty text counts as present).
const Json* runtime_base_url_of(const Json& profile) {
  // An empty baseUrl beside a filled ollamaBaseUrl therefore yields the empty one, and
  // start_validation_message reports the URL as missing.
  const Json* base_url = member_of(profile, "baseUrl");
  return base_url != nullptr && !base_url->is_null() ? base_url
                                                     : member_of(profile, "ollamaBaseUrl");
}

// Adds the flag and its value together or neither, so a blank setting cannot leave a flag that
// would take the next argument as its value.
void push_text_flag(std::vector<std::string>& args, std::string_view flag, const Json* value) {
  auto text = trimmed_value(value);
  if (!text.empty()) {
    args.emplace_back(flag);
    args.push_back(std::move(text));
  }
}

void push_numeric_flag(std::vector<std::string>& args, std::string_view flag, const Json& profile,
                       std::string_view setting) {
  const auto clamped = clamp_numeric_setting(setting, member_of(profile, setting));
  // Both minimums in the table are 1, so a clamped value is already above zero; the test would
  // start to matter with an entry whose minimum is 0 or less.
  if (clamped && *clamped > 0) {
    args.emplace_back(flag);
    args.push_back(std::to_string(*clamped));
  }
}

}  // namespace

std::string_view trim_page_text(std::string_view text) {
  return trim_code_points(text, is_page_blank);
}

std::string trimmed_member(const Json& profile, std::string_view name) {
  return trimmed_value(member_of(profile, name));
}

Result<std::string> resolve_runtime(const Json* value) {
  if (value == nullptr || value->is_null()) {
    return std::string(default_runtime);
  }
  if (!value->is_string()) {
    return Failure{std::string(unsupported_runtime_text)};
  }
  // Only ASCII letters are lowered, independent of the locale: " vLLM " becomes "vllm" and is
  // found in the table. A text of blanks alone ends up empty and takes the default, as an absent
  // or null value does.
  std::string normalized(trim_page_text(value->get_ref<const std::string&>()));
  std::transform(normalized.begin(), normalized.end(), normalized.begin(), [](char letter) {
    return letter >= 'A' && letter <= 'Z' ? static_cast<char>(letter - 'A' + 'a') : letter;
  });
  if (normalized.empty()) {
    return std::string(default_runtime);
  }
  if (std::find(runtime_ids.begin(), runtime_ids.end(), normalized) == runtime_ids.end()) {
    return Failure{std::string(unsupported_runtime_text)};
  }
  return normalized;
}

std::optional<std::int64_t> clamp_numeric_setting(std::string_view setting, const Json* value) {
  const auto limits =
      std::find_if(numeric_limits.begin(), numeric_limits.end(),
                   [&](const NumericLimits& each) { return each.setting == setting; });
  if (limits == numeric_limits.end() || value == nullptr || !value->is_number()) {
    return std::nullopt;
  }
  // The work stays in double until the value lies within the limits, because casting something
  // like 1e300 straight to an integer is undefined. Truncation comes first: for maxP2pConnections,
  // 1500.7 becomes 1500 and then 1000, while 0.9 becomes 0 and then 1.
  const double number = value->get<double>();
  if (!std::isfinite(number)) {
    return std::nullopt;
  }
  const double clamped = std::clamp(std::trunc(number), static_cast<double>(limits->min),
                                    static_cast<double>(limits->max));
  return static_cast<std::int64_t>(clamped);
}

// The API key and model are written even when empty, unlike the options after them, which appear
// only with a usable value. start_request_from_profile refuses blank ones before it calls this.
std::vector<std::string> build_start_arguments(const Json& profile, std::string_view control_path) {
  std::vector<std::string> args = {"start", "--api-key", trimmed_member(profile, "apiKey"),
                                   "--model", trimmed_member(profile, "modelCode")};
  const auto runtime = resolve_runtime(member_of(profile, "apiFormat"));
  // A runtime that cannot be resolved becomes JSON null, which push_text_flag reads as blank, so
  // the flag is left out and no failure is reported from here.
  const Json runtime_text = runtime ? Json(*runtime) : Json();
  push_text_flag(args, "--api-format", &runtime_text);
  push_text_flag(args, "--base-url", runtime_base_url_of(profile));
  push_text_flag(args, "--runtime-model-id", member_of(profile, "runtimeModelId"));
  push_text_flag(args, "--runtime-api-key", member_of(profile, "runtimeApiKey"));
  push_text_flag(args, "--node-name", member_of(profile, "nodeName"));
  push_text_flag(args, "--provider-base-url", member_of(profile, "providerBaseUrl"));
  push_text_flag(args, "--relay-ws-url", member_of(profile, "relayWsUrl"));
  push_text_flag(args, "--state-path", member_of(profile, "statePath"));
  push_text_flag(args, "--log-level", member_of(profile, "logLevel"));
  // Only a JSON true sets the flag; the text "true" or the number 1 does not.
  const Json* p2p = member_of(profile, "p2pEnabled");
  if (p2p != nullptr && p2p->is_boolean() && p2p->get<bool>()) {
    args.emplace_back("--p2p-enabled");
  }
  push_numeric_flag(args, "--max-p2p-connections", profile, "maxP2pConnections");
  push_numeric_flag(args, "--max-total-concurrency", profile, "maxTotalConcurrency");
  const Json control_path_text(control_path);
  push_text_flag(args, "--supervisor-control-path", &control_path_text);
  return args;
}

EnvironmentMap desktop_version_environment(std::string_view version) {
  // Trimming comes first so that the "v" is found behind leading blanks: " v1.2.3 " gives "1.2.3".
  // Just one "v" is dropped, and a version of "v" alone gives an empty map.
  auto bare = trim_page_text(version);
  if (bare.starts_with('v')) {
    bare.remove_prefix(1);
  }
  if (bare.empty()) {
    return {};
  }
  return {{std::string(desktop_version_variable), std::string(bare)}};
}

std::string control_path_of(const Json& profile) {
  auto chosen = trimmed_member(profile, "supervisorControlPath");
  if (!chosen.empty()) {
    return chosen;
  }
  // As the page writes the id into a text: untrimmed, and "undefined" when there is none.
  const Json* id = member_of(profile, "id");
  // A text id is used without quotes, and other types in their JSON form: 7 gives
  // "7-provider-control.json" and null gives "null-provider-control.json".
  const std::string id_text = id == nullptr     ? "undefined"
                              : id->is_string() ? id->get<std::string>()
                                                : id->dump();
  return id_text + "-provider-control.json";
}

// Only the first gap is reported, in the order key, model, URL. The URL comes from the same lookup
// that build_start_arguments uses, so the value checked is the one passed on.
std::string start_validation_message(const Json& profile) {
  if (trimmed_member(profile, "apiKey").empty()) {
    return std::string(missing_api_key_text);
  }
  if (trimmed_member(profile, "modelCode").empty()) {
    return std::string(missing_model_text);
  }
  if (trimmed_value(runtime_base_url_of(profile)).empty()) {
    return std::string(missing_runtime_url_text);
  }
  return {};
}

std::string api_key_format_message(std::string_view key, std::string_view key_prefix) {
  const auto trimmed = trim_page_text(key);
  // A blank key passes because its absence is reported by start_validation_message, not as a wrong
  // format.
  if (trimmed.empty() || trimmed.starts_with(key_prefix)) {
    return {};
  }
  return "供应 Vediz API 密钥应该是 " + std::string(key_prefix) +
         " 开头的，请仔细核对粘贴的 API Key。";
}

Result<ProviderStartRequest> start_request_from_profile(Json profile, const ProfileKeys& keys,
                                                        std::string_view key_prefix,
                                                        std::string_view desktop_version) {
  // Anything but an object is replaced by an empty one, so that writing members by name below
  // works and the checks can report what is missing.
  if (!profile.is_object()) {
    profile = Json::object();
  }
  // As the page's start-up merge: a key the profile holds itself stays.
  for (const auto& [name, key] :
       {std::pair{"apiKey", &keys.api_key}, std::pair{"runtimeApiKey", &keys.runtime_api_key}}) {
    // A member of blanks alone or of another type counts as empty and is overwritten by the stored
    // key. An empty stored key leaves the member as it was.
    if (trimmed_member(profile, name).empty() && !key->empty()) {
      profile[name] = *key;
    }
  }
  if (auto missing = start_validation_message(profile); !missing.empty()) {
    return Failure{std::move(missing)};
  }
  // Runs after the merge, so a stored key is held to the prefix just as one from the profile is.
  if (auto warning = api_key_format_message(trimmed_member(profile, "apiKey"), key_prefix);
      !warning.empty()) {
    return Failure{std::move(warning)};
  }
  // Has to be checked here, since build_start_arguments would drop an unsupported runtime without
  // a word.
  auto runtime = resolve_runtime(member_of(profile, "apiFormat"));
  if (!runtime) {
    return runtime.failure();
  }
  const auto control_path = control_path_of(profile);
  Json launch_profile = profile;
  // The resolved name goes into a copy. Resolving it again in build_start_arguments gives the same
  // text, as it is already trimmed, lower case and in the table.
  launch_profile["apiFormat"] = *runtime;
  return ProviderStartRequest{build_start_arguments(launch_profile, control_path),
                              desktop_version_environment(desktop_version), std::nullopt,
                              control_path};
}

}  // namespace vediz::provider_process
