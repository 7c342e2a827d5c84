/*
 * Converts the two profile keys to a JSON object and back, and moves that text in and out of a
 * KeyStore. Saving two empty keys removes the entry, and loading without an entry gives a default
 * ProfileKeys.
 */
#include "native/provider_process/profile_keys.h"

namespace vediz::provider_process {
namespace {

// Fixed texts on purpose: a parser's own message may quote the stored text, which holds the keys.
constexpr const char* undecodable_text = "stored profile keys cannot be decoded";
constexpr const char* not_utf8_text = "profile keys are not valid UTF-8";

}  // namespace

nlohmann::ordered_json to_json(const ProfileKeys& keys) {
  nlohmann::ordered_json record = nlohmann::ordered_json::object();
  record["apiKey"] = keys.api_key;
  record["runtimeApiKey"] = keys.runtime_api_key;
  return record;
}

Result<std::string> encode_profile_keys(const ProfileKeys& keys) {
  try {
    // dump() throws type_error when a key is not valid UTF-8; the catch turns that into a Failure.
    return to_json(keys).dump();
  } catch (const nlohmann::json::type_error&) {
    return Failure{not_utf8_text};
  }
}

Result<ProfileKeys> decode_profile_keys(std::string_view stored) {
  // With exceptions off, malformed text yields a discarded value, which is not an object, so one
  // check rejects both broken JSON and something like "[]".
  const auto record = nlohmann::json::parse(stored, nullptr, false);
  if (!record.is_object()) {
    return Failure{undecodable_text};
  }
  ProfileKeys keys;
  for (auto [name, field] :
       {std::pair{"apiKey", &keys.api_key}, std::pair{"runtimeApiKey", &keys.runtime_api_key}}) {
    const auto member = record.find(name);
    // A missing member keeps its default, but one that is present with another type, null
    // included, fails the decoding.
    if (member == record.end()) {
      continue;
    }
    if (!member->is_string()) {
      return Failure{undecodable_text};
    }
    *field = member->get<std::string>();
  }
  return keys;
}

Result<ProfileKeys> load_profile_keys(const KeyStore& store) {
  auto stored = store.load();
  if (!stored) {
    return stored.failure();
  }
  // The outer result tells whether the store could be read, the inner optional whether it held
  // anything.
  if (!stored->has_value()) {
    return ProfileKeys{};
  }
  return decode_profile_keys(**stored);
}

Result<void> save_profile_keys(const KeyStore& store, const ProfileKeys& keys) {
  // Both must be empty: a single empty key is stored as an empty string beside the other.
  if (keys.api_key.empty() && keys.runtime_api_key.empty()) {
    return store.remove();
  }
  auto encoded = encode_profile_keys(keys);
  if (!encoded) {
    return encoded.failure();
  }
  return store.save(*encoded);
}

}  // namespace vediz::provider_process
