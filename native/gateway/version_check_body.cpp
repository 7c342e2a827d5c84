/*
 * Decodes the body of a version check into a DesktopVersionCheckPayload and writes such a payload
 * back out as JSON under camel-case names. Parsing expects an object whose "data" member is an
 * object holding seven members, each present once and of the right kind. Any departure from that
 * gives the same failure text, while members with other names are ignored.
 */
#include "native/gateway/version_check_body.h"

#include <cstddef>

#include "native/gateway/json_tree.h"

namespace vediz::gateway {
namespace {

// Envelope, payload, member value.
constexpr std::size_t version_check_kept_depth = 2;

// The one occurrence of a required member, or null when it is missing or repeated.
const JsonNode* required_member(const JsonNode& object, std::string_view key, JsonKind kind) {
  const MemberLookup member = find_member(object, key);
  // A member of the wrong kind is refused as well, so callers can read the field for `kind`
  // without another check.
  if (member.node == nullptr || member.repeated || member.node->kind != kind) {
    return nullptr;
  }
  return member.node;
}

// `text` is written only on success.
bool read_text(const JsonNode& payload, std::string_view key, std::string& text) {
  const JsonNode* node = required_member(payload, key, JsonKind::string);
  if (node == nullptr) {
    return false;
  }
  text = node->text;
  return true;
}

bool read_flag(const JsonNode& payload, std::string_view key, bool& flag) {
  const JsonNode* node = required_member(payload, key, JsonKind::boolean);
  if (node == nullptr) {
    return false;
  }
  flag = node->boolean;
  return true;
}

}  // namespace

Result<DesktopVersionCheckPayload> parse_version_check_body(std::string_view body) {
  const Failure undecodable{std::string(body_decoding_failure_text)};
  // In {"data": {"component": "x"}} the root is at depth 0, "data" at 1 and the string at 2. An
  // array or object in place of the string keeps its kind, which is enough to refuse it.
  const std::optional<JsonNode> root = read_json_tree(body, version_check_kept_depth);
  if (!root || root->kind != JsonKind::object) {
    return undecodable;
  }
  const JsonNode* data = required_member(*root, "data", JsonKind::object);
  if (data == nullptr) {
    return undecodable;
  }
  DesktopVersionCheckPayload payload;
  // Reading stops at the first member that fails, and the partly filled payload is then dropped.
  const bool complete = read_text(*data, "component", payload.component) &&
                        read_text(*data, "current_version", payload.current_version) &&
                        read_text(*data, "minimum_version", payload.minimum_version) &&
                        read_text(*data, "min_provider_version", payload.min_provider_version) &&
                        read_flag(*data, "upgrade_required", payload.upgrade_required) &&
                        read_flag(*data, "force_upgrade", payload.force_upgrade) &&
                        read_text(*data, "download_url", payload.download_url);
  if (!complete) {
    return undecodable;
  }
  return payload;
}

nlohmann::ordered_json payload_json(const DesktopVersionCheckPayload& payload) {
  // Pairs that each begin with a string make nlohmann-json build an object from this list, and
  // ordered_json keeps the members in the order written here.
  return {{"component", payload.component},
          {"currentVersion", payload.current_version},
          {"minimumVersion", payload.minimum_version},
          {"minProviderVersion", payload.min_provider_version},
          {"upgradeRequired", payload.upgrade_required},
          {"forceUpgrade", payload.force_upgrade},
          {"downloadUrl", payload.download_url}};
}

}  // namespace vediz::gateway
