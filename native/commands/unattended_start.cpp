/*
 * Builds the start request from stored data alone, with no page involved. The saved or managed
 * record, the stored keys and the machine's defaults are joined into a profile, from which the
 * request is made. Only a request that could be built goes on to the version check, so a profile
 * that is refused costs no HTTP call. The check can turn the request into a failure but never
 * alters it.
 */
#include "native/commands/unattended_start.h"

#include <string>
#include <utility>

#include "deployment_settings.h"
#include "native/commands/provider_profile.h"
#include "native/gateway/desktop_version_check.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/launch_profile.h"
#include "native/provider_process/profile_keys.h"

namespace vediz::commands {
namespace {

namespace pp = provider_process;
using Json = nlohmann::json;

// A member that is missing or not a string reads as empty, so callers need a single test for "no
// text".
std::string text_member(const nlohmann::ordered_json& record, const char* name) {
  const auto found = record.find(name);
  return found != record.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The page's message for a verdict that holds the start back, or "" when this version may
// connect.
std::string upgrade_message(const nlohmann::ordered_json& verdict) {
  const auto flag = [&](const char* name) {
    const auto found = verdict.find(name);
    // Only a JSON true counts. A missing member, the string "true" or the number 1 does not hold
    // the start back.
    return found != verdict.end() && found->is_boolean() && found->get<bool>();
  };
  if (!flag("forceUpgrade") && !flag("upgradeRequired")) {
    return {};
  }
  // The first name wins when both are filled. With
  // {"upgradeRequired":true,"minProviderVersion":"1.4.0"} the first lookup is empty, so the
  // message names 1.4.0; with neither, it names no version.
  auto minimum = text_member(verdict, "minimumVersion");
  if (minimum.empty()) {
    minimum = text_member(verdict, "minProviderVersion");
  }
  return minimum.empty() ? "当前版本过低，请升级后再连接。"
                         : "当前版本过低，请升级到 " + minimum + " 以上再连接。";
}

}  // namespace

Result<pp::ProviderStartRequest> unattended_start_request(AppHandle& app) {
  auto stored = saved_or_managed_profile(app);
  if (!stored) {
    return stored.failure();
  }
  // The saved record has its keys blanked by save_provider_profile, so they have to come from the
  // key store.
  auto keys = pp::load_profile_keys(app.key_store());
  if (!keys) {
    return keys.failure();
  }
  // As the page completes its record with the machine's defaults when it opens.
  auto paths = pp::provider_default_paths(app);
  if (!paths) {
    return paths.failure();
  }
  // With no record at all a JSON null is passed on, and the node name and paths of this machine
  // are still supplied.
  const auto profile = pp::complete_profile_record(stored->value_or(Json(nullptr)),
                                                   pp::provider_default_node_name(), *paths);
  auto request = pp::start_request_from_profile(profile, *keys, deployment::api_key_prefix,
                                                deployment::version);
  if (!request) {
    return request.failure();
  }
  const auto provider_base_url = pp::trimmed_member(profile, "providerBaseUrl");
  if (provider_base_url.empty()) {
    return request;
  }
  const auto verdict =
      gateway::check_desktop_version({provider_base_url, std::string(deployment::version)});
  if (verdict) {
    if (auto message = upgrade_message(*verdict); !message.empty()) {
      return Failure{std::move(message)};
    }
  }
  return request;
}

}  // namespace vediz::commands
