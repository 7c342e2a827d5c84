/*
 * Keeps a small JSON record of whether lending is wanted and which agent was running. load()
 * checks the text strictly and turns an absent file into an empty record; save() writes the same
 * three members that load() demands.
 */
#include "native/lending/wanted_store.h"

#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "native/lending/strict_json.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"

namespace vediz::lending {
namespace {

constexpr std::string_view invalid_prefix = "出借状态无效";

Result<std::optional<RunningAgent>> read_agent(const nlohmann::json& value) {
  // Null means that no agent was running and is a valid answer, unlike a missing `agent` member,
  // which load() refuses earlier.
  if (value.is_null()) {
    return std::optional<RunningAgent>{};
  }
  const StrictRecord agent(value, "agent", invalid_prefix);
  if (auto members = agent.check_members({"pid", "controlFile"}); !members) {
    return members.failure();
  }
  // The bounds make the later cast to 32 bits lossless: 4294967295 is accepted, while 0 and
  // 4294967296 are refused.
  const auto pid = agent.integer("pid", 1, std::numeric_limits<std::uint32_t>::max());
  if (!pid) {
    return pid.failure();
  }
  const auto control_file = agent.text("controlFile");
  if (!control_file) {
    return control_file.failure();
  }
  return std::optional<RunningAgent>{
      RunningAgent{static_cast<std::uint32_t>(*pid), platform::path_from_text(*control_file)}};
}

}  // namespace

WantedStore::WantedStore(const std::filesystem::path& folder)
    : folder_(folder), file_(folder / std::string(wanted_file_name)) {}

Result<WantedRecord> WantedStore::load() const {
  const auto content = platform::read_file(file_);
  if (!content) {
    return content.failure();
  }
  if (!*content) {
    return WantedRecord{};
  }
  // Failures from parsing and the readers name the member but not the file, so the path is put in
  // front.
  const auto named = [this](const std::string& why) {
    return Failure{platform::path_text(file_) + ": " + why};
  };
  const auto parsed = parse_strict_json(**content, invalid_prefix);
  if (!parsed) {
    return named(parsed.error());
  }
  const StrictRecord record(*parsed, "", invalid_prefix);
  if (auto members = record.check_members({"version", "wanted", "agent"}); !members) {
    return named(members.error());
  }
  if (auto version = record.integer("version", 1, 1); !version) {
    return named(version.error());
  }
  auto wanted = record.boolean("wanted");
  if (!wanted) {
    return named(wanted.error());
  }
  // at() throws on a missing key, so this relies on check_members above. The raw value is passed
  // because StrictRecord::record would refuse null.
  auto agent = read_agent(parsed->at("agent"));
  if (!agent) {
    return named(agent.error());
  }
  return WantedRecord{*wanted, *agent};
}

Result<void> WantedStore::save(const WantedRecord& record) const {
  const auto cannot = [this](const std::string& why) {
    return Failure{"cannot write " + platform::path_text(file_) + ": " + why};
  };
  if (auto made = platform::create_directories(folder_); !made) {
    return cannot(made.error());
  }
  // `agent` is written even when there is none, because load() requires the key.
  nlohmann::ordered_json text = {{"version", 1}, {"wanted", record.wanted}, {"agent", nullptr}};
  if (record.agent) {
    // A braced list of pairs that each start with a string becomes a JSON object, not an array.
    text["agent"] = {{"pid", record.agent->pid},
                     {"controlFile", platform::path_text(record.agent->control_file)}};
  }
  if (auto written = platform::write_file_replacing(file_, text.dump() + "\n"); !written) {
    return cannot(written.error());
  }
  return {};
}

}  // namespace vediz::lending
