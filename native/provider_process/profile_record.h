#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "native/platform/result.h"
#include "native/provider_process/defaults.h"

namespace vediz::provider_process {

// The page's profile record as the native side keeps it: the JSON object the page stores, with
// its two keys always "" (the keys live in the key store only). Members the app does not know
// stay in the record unchanged.

inline constexpr std::string_view profile_file_name = "provider-profile.json";

// Where a record breaks the rules of its origin.
struct ProfileFieldProblem {
  std::string field;
  std::string reason;
};

enum class ProfileOrigin {
  // The page's own record: the known members must have their types and ranges; others are kept.
  page,
  // A file an administrator wrote: only known members, no key, a known runtime and log level.
  managed_file,
};

// The first member that breaks the rules, or nothing. Texts the agent receives must hold no NUL.
std::optional<ProfileFieldProblem> check_profile_record(const nlohmann::json& record,
                                                        ProfileOrigin origin);

// The record with "" for both keys.
nlohmann::json without_keys(nlohmann::json record);

// The page's default record for a machine of this name whose agent files default to `paths`.
nlohmann::json default_profile_record(const std::string& node_name,
                                      const ProviderDefaultPaths& paths);

// The page's reading of a record on its way to a start: the defaults under it, then the
// machine's name for a placeholder or blank node name and the default files for paths the user
// did not choose.
nlohmann::json complete_profile_record(const nlohmann::json& record, const std::string& node_name,
                                       const ProviderDefaultPaths& paths);

// The settings an administrator fixed in a file: the members it holds, which the page shows
// read-only and a save never changes.
struct ManagedProfile {
  std::filesystem::path file;
  nlohmann::json fields;  // an object

  std::vector<std::string> field_names() const;
};

// Reads and checks a managed profile file; never writes it. A failure names the file and, for a
// bad value, the member.
Result<ManagedProfile> read_managed_profile(const std::filesystem::path& file);

// The record saved in `file`, or nothing when there is none. A file that cannot be read or holds
// no JSON object is an error naming it.
Result<std::optional<nlohmann::json>> load_profile_record(const std::filesystem::path& file);

// Writes the record without its keys in one step, making the folder when it is missing.
Result<void> save_profile_record(const std::filesystem::path& file, const nlohmann::json& record);

}  // namespace vediz::provider_process
