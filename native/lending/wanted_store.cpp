#include "native/lending/wanted_store.h"

#include <nlohmann/json.hpp>
#include <string>

#include "native/lending/strict_json.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::lending {
namespace {

constexpr std::string_view invalid_prefix = "出借状态无效";

}  // namespace

WantedStore::WantedStore(const std::filesystem::path& folder)
    : folder_(folder), file_(folder / std::string(wanted_file_name)) {}

Result<bool> WantedStore::load() const {
  const auto content = platform::read_file(file_);
  if (!content) {
    return content.failure();
  }
  if (!*content) {
    return false;
  }
  const auto named = [this](const std::string& why) {
    return Failure{platform::path_text(file_) + ": " + why};
  };
  const auto parsed = parse_strict_json(**content, invalid_prefix);
  if (!parsed) {
    return named(parsed.error());
  }
  const StrictRecord record(*parsed, "", invalid_prefix);
  if (auto members = record.check_members({"version", "wanted"}); !members) {
    return named(members.error());
  }
  if (auto version = record.integer("version", 1, 1); !version) {
    return named(version.error());
  }
  auto wanted = record.boolean("wanted");
  if (!wanted) {
    return named(wanted.error());
  }
  return *wanted;
}

Result<void> WantedStore::save(bool wanted) const {
  const auto cannot = [this](const std::string& why) {
    return Failure{"cannot write " + platform::path_text(file_) + ": " + why};
  };
  if (auto made = platform::create_directories(folder_); !made) {
    return cannot(made.error());
  }
  const nlohmann::ordered_json record = {{"version", 1}, {"wanted", wanted}};
  if (auto written = platform::write_file_replacing(file_, record.dump() + "\n"); !written) {
    return cannot(written.error());
  }
  return {};
}

}  // namespace vediz::lending
