/*
 * Loads and saves one JSON profile record, laying the managed profile's fields over it in both
 * directions. Each command resolves the file path first and hands on the failure of the first step
 * that fails. Loading goes through saved_or_managed_profile, which keeps "no record" apart from
 * "could not read it".
 */
#include "native/commands/provider_profile.h"

#include <filesystem>
#include <string>
#include <utility>

#include "native/platform/paths.h"
#include "native/provider_process/defaults.h"

namespace vediz::commands {
namespace {

namespace pp = provider_process;
using Json = nlohmann::json;

Result<std::filesystem::path> profile_file(const AppHandle& app) {
  auto folder = pp::resolve_data_directory(app);
  if (!folder) {
    return folder.failure();
  }
  return *folder / std::string(pp::profile_file_name);
}

Json managed_reply(const AppHandle& app) {
  const auto& managed = app.managed_profile();
  if (!managed) {
    return nullptr;
  }
  return Json{{"file", pp::path_text(managed->file)}, {"fields", managed->field_names()}};
}

Json with_managed_fields(Json record, const AppHandle& app) {
  if (const auto& managed = app.managed_profile()) {
    // Members of the same name are replaced and the rest stay: {"a":1,"b":2} with the fields
    // {"b":3} gives {"a":1,"b":3}.
    record.update(managed->fields);
  }
  return record;
}

}  // namespace

Result<std::optional<Json>> saved_or_managed_profile(const AppHandle& app) {
  auto file = profile_file(app);
  if (!file) {
    return file.failure();
  }
  auto saved = pp::load_profile_record(*file);
  if (!saved) {
    return saved.failure();
  }
  if (!*saved && !app.managed_profile()) {
    return std::optional<Json>();
  }
  // A managed profile with no saved record is laid over an empty object, so the caller still gets
  // a record.
  return std::optional<Json>(with_managed_fields(saved->value_or(Json::object()), app));
}

Result<Json> load_provider_profile(const AppHandle& app) {
  auto profile = saved_or_managed_profile(app);
  if (!profile) {
    return profile.failure();
  }
  return Json{{"profile", profile->value_or(Json(nullptr))}, {"managed", managed_reply(app)}};
}

Result<Json> save_provider_profile(const AppHandle& app, Json profile) {
  auto file = profile_file(app);
  if (!file) {
    return file.failure();
  }
  // The managed fields go in before without_keys runs, so it sees them too, and the reply carries
  // the very record that was written.
  const auto record = pp::without_keys(with_managed_fields(std::move(profile), app));
  if (auto saved = pp::save_profile_record(*file, record); !saved) {
    return saved.failure();
  }
  return Json{{"profile", record}, {"managed", managed_reply(app)}};
}

}  // namespace vediz::commands
