#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "native/platform/result.h"
#include "native/provider_process/key_store.h"

namespace vediz::provider_process {

// The profile's two secrets, kept apart from the page's stored profile in the user's protected
// key store. "" means no key.
struct ProfileKeys {
  std::string api_key;
  std::string runtime_api_key;

  bool operator==(const ProfileKeys&) const = default;
};

// The name of the one item in the key store that holds both keys.
inline constexpr std::string_view profile_keys_item = "provider-profile-keys";

// {"apiKey": ..., "runtimeApiKey": ...}, the record the page receives.
nlohmann::ordered_json to_json(const ProfileKeys& keys);

// Both keys travel as one protected item, so a save replaces them together or not at all.
Result<std::string> encode_profile_keys(const ProfileKeys& keys);
Result<ProfileKeys> decode_profile_keys(std::string_view stored);

// Both keys "" when nothing is stored.
Result<ProfileKeys> load_profile_keys(const KeyStore& store);
// Two empty keys remove the stored item rather than keep an empty one.
Result<void> save_profile_keys(const KeyStore& store, const ProfileKeys& keys);

}  // namespace vediz::provider_process
