/*
 * Checks, completes, reads and writes provider profile records held as JSON objects. One table of
 * known members drives the checks, which are stricter for an administrator's file than for the
 * page's record. The administrator's file goes through a parser that refuses repeated names, is
 * checked in full and then loses both key members. The page's record is loaded with only its outer
 * shape checked, and is checked by member and completed in separate calls. Whatever record a save
 * is given, both keys are blanked on the way to disk.
 */
#include "native/provider_process/profile_record.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>
#include <utility>

#include "deployment_settings.h"
#include "native/platform/files.h"
#include "native/provider_process/launch_profile.h"

namespace vediz::provider_process {
namespace {

using Json = nlohmann::json;

// Selects the rule check_member applies: a text must hold no NUL, a key must be blank in an
// administrator's file, and a limit must be a whole number within its bounds.
enum class MemberKind { text, key, boolean, limit };

struct KnownMember {
  std::string_view name;
  MemberKind kind;
  // Both bounds are inclusive and are read for limit members only.
  std::int64_t min = 0;
  std::int64_t max = 0;
};

// A name without a row here is refused in an administrator's file and passed over unchecked in a
// page record. The size must follow the rows: too small does not compile, and too large adds a row
// whose name is "".
constexpr std::array<KnownMember, 18> known_members = {{
    {"id", MemberKind::text},
    {"name", MemberKind::text},
    {"apiKey", MemberKind::key},
    {"modelCode", MemberKind::text},
    {"apiFormat", MemberKind::text},
    {"baseUrl", MemberKind::text},
    {"runtimeModelId", MemberKind::text},
    {"runtimeApiKey", MemberKind::key},
    {"nodeName", MemberKind::text},
    {"providerBaseUrl", MemberKind::text},
    {"relayWsUrl", MemberKind::text},
    {"statePath", MemberKind::text},
    {"logLevel", MemberKind::text},
    {"p2pEnabled", MemberKind::boolean},
    {"maxP2pConnections", MemberKind::limit, 1, 1000},
    {"maxTotalConcurrency", MemberKind::limit, 1, 2},
    {"supervisorControlPath", MemberKind::text},
    {"ollamaBaseUrl", MemberKind::text},
}};

// A node name equal to this counts as not chosen, so complete_profile_record may put the machine's
// name in its place.
constexpr std::string_view placeholder_node_name = "local-provider-node";
// A record that still holds one of these two paths gets the caller's current path instead.
constexpr std::string_view legacy_state_path = ".data/provider-agent-state.json";
constexpr std::string_view legacy_control_path = ".data/provider-agent-control.json";

// Names the JSON type found and leaves out the value: the string "yes" for p2pEnabled gives
// "expected a boolean, got string".
std::optional<ProfileFieldProblem> wrong_type(std::string_view name, std::string_view expected,
                                              const Json& found) {
  return ProfileFieldProblem{std::string(name),
                             "expected " + std::string(expected) + ", got " + found.type_name()};
}

std::optional<ProfileFieldProblem> check_limit(const KnownMember& member, const Json& value) {
  // Both failures below quote this text; for maxTotalConcurrency it reads "a whole number from 1
  // to 2".
  const std::string range =
      "a whole number from " + std::to_string(member.min) + " to " + std::to_string(member.max);
  if (!value.is_number()) {
    return wrong_type(member.name, range, value);
  }
  // Comparing as a double lets a whole number written with a fraction pass: for maxP2pConnections
  // 8.0 is accepted, 8.5 fails the trunc test and 1001 fails the upper bound.
  const double number = value.get<double>();
  if (std::trunc(number) != number || number < static_cast<double>(member.min) ||
      number > static_cast<double>(member.max)) {
    return ProfileFieldProblem{std::string(member.name),
                               "expected " + range + ", got " + value.dump()};
  }
  return std::nullopt;
}

// Values only an administrator's file is held to: the page offers no others.
std::optional<ProfileFieldProblem> check_managed_text(std::string_view name,
                                                      const std::string& text) {
  // The match is exact, with no trimming or case folding, so "vLLM" is refused and so is "".
  if (name == "apiFormat") {
    static constexpr std::array<std::string_view, 5> runtimes = {"unsloth", "vllm", "llama.cpp",
                                                                 "omlx", "lmstudio"};
    if (std::find(runtimes.begin(), runtimes.end(), text) == runtimes.end()) {
      return ProfileFieldProblem{
          std::string(name),
          "expected one of unsloth, vllm, llama.cpp, omlx, lmstudio, got \"" + text + "\""};
    }
  }
  // Unlike the runtime, the level may be blank.
  if (name == "logLevel") {
    static constexpr std::array<std::string_view, 5> levels = {"", "debug", "info", "warn",
                                                               "error"};
    if (std::find(levels.begin(), levels.end(), text) == levels.end()) {
      return ProfileFieldProblem{
          std::string(name),
          "expected one of \"\", debug, info, warn, error, got \"" + text + "\""};
    }
  }
  return std::nullopt;
}

std::optional<ProfileFieldProblem> check_member(const KnownMember& member, const Json& value,
                                                ProfileOrigin origin) {
  switch (member.kind) {
    case MemberKind::boolean:
      return value.is_boolean() ? std::nullopt : wrong_type(member.name, "a boolean", value);
    case MemberKind::limit:
      return check_limit(member, value);
    case MemberKind::key:
      // The type test has to come first, because get_ref throws when the value is not a string.
      if (!value.is_string()) {
        return wrong_type(member.name, "a string", value);
      }
      if (origin == ProfileOrigin::managed_file && !value.get_ref<const std::string&>().empty()) {
        // The message does not quote the value, so the key is not repeated in an error text.
        return ProfileFieldProblem{
            std::string(member.name),
            "a key does not belong in this file: keep it in the key store (the service's "
            "credentials, the Secret Service or the owner-only key file), and leave it \"\" or "
            "out here"};
      }
      return std::nullopt;
    case MemberKind::text: {
      if (!value.is_string()) {
        return wrong_type(member.name, "a string", value);
      }
      const auto& text = value.get_ref<const std::string&>();
      if (text.find('\0') != std::string::npos) {
        return ProfileFieldProblem{std::string(member.name), "holds a NUL character (U+0000)"};
      }
      return origin == ProfileOrigin::managed_file ? check_managed_text(member.name, text)
                                                   : std::nullopt;
    }
  }
  return std::nullopt;
}

bool is_replaceable_path(const Json& record, std::string_view field, std::string_view default_path,
                         std::string_view legacy_path) {
  const auto path = trimmed_member(record, field);
  return path.empty() || path == default_path || path == legacy_path;
}

// Parses JSON refusing a member name repeated in one object, which the usual reading would
// settle silently by keeping the last (a key written twice, the second time blank, would pass).
Result<Json> parse_without_repeats(const std::string& text) {
  // Holds one set of names for each object still open, innermost last, so equal names in different
  // objects are no repeat: {"a":{"id":1},"id":2} passes.
  std::vector<std::set<std::string>> seen;
  std::optional<std::string> repeated;
  Json::parser_callback_t note = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) {
      seen.emplace_back();
    } else if (event == Json::parse_event_t::object_end && !seen.empty()) {
      seen.pop_back();
    } else if (event == Json::parse_event_t::key && !seen.empty() && parsed.is_string()) {
      // insert reports false for a name already in the set. With {"apiKey":"k","apiKey":""} the
      // second key event sets repeated to apiKey; later repeats do not replace it.
      if (!seen.back().insert(parsed.get<std::string>()).second && !repeated) {
        repeated = parsed.get<std::string>();
      }
    }
    // Returning true keeps the value; the callback only observes and filters nothing out.
    return true;
  };
  try {
    auto parsed = Json::parse(text, note);
    // Reached only when the whole text has parsed, so a syntax error is reported ahead of a
    // repeat.
    if (repeated) {
      return Failure{"`" + *repeated + "`: the member is given more than once"};
    }
    return parsed;
  } catch (const Json::parse_error& error) {
    return Failure{std::string("not valid JSON: ") + error.what()};
  }
}

}  // namespace

std::optional<ProfileFieldProblem> check_profile_record(const Json& record, ProfileOrigin origin) {
  if (!record.is_object()) {
    // An empty field marks a problem with the record as a whole, not with one member.
    return ProfileFieldProblem{"", std::string("expected an object, got ") + record.type_name()};
  }
  // nlohmann::json keeps members sorted by name, so the problem returned is the first by name, not
  // by place in the file. Absent members are not looked for.
  for (const auto& member : record.items()) {
    const std::string& name = member.key();
    const Json& value = member.value();
    const auto known = std::find_if(known_members.begin(), known_members.end(),
                                    [&](const KnownMember& each) { return each.name == name; });
    if (known == known_members.end()) {
      if (origin == ProfileOrigin::managed_file) {
        return ProfileFieldProblem{name, "not a member of the provider profile"};
      }
      continue;
    }
    if (auto problem = check_member(*known, value, origin)) {
      return problem;
    }
  }
  return std::nullopt;
}

// Works on its own copy, so the caller's record keeps its keys. Both members are set even when
// they were absent. The record must be an object or null, since operator[] with a name throws on
// other types.
Json without_keys(Json record) {
  record["apiKey"] = "";
  record["runtimeApiKey"] = "";
  return record;
}

// ollamaBaseUrl is a known member without a default here, so a completed record has it only when
// the given record does.
Json default_profile_record(const std::string& node_name, const ProviderDefaultPaths& paths) {
  return Json{
      {"id", "provider-local"},
      {"name", "本地供应配置"},
      {"apiKey", ""},
      {"modelCode", "qwen3.8:27b"},
      {"apiFormat", "unsloth"},
      {"baseUrl", "http://127.0.0.1:8888"},
      {"runtimeModelId", ""},
      {"runtimeApiKey", ""},
      {"nodeName", node_name},
      {"providerBaseUrl", std::string(deployment::provider_api_base_url)},
      {"relayWsUrl", std::string(deployment::relay_websocket_url)},
      {"statePath", paths.state_path},
      {"logLevel", "info"},
      {"p2pEnabled", false},
      {"maxP2pConnections", 8},
      {"maxTotalConcurrency", 1},
      {"supervisorControlPath", paths.supervisor_control_path},
  };
}

// For an empty record and the machine name "mac-1", nodeName goes from the placeholder to "mac-1"
// and both paths go from the default file names to those in paths. A record whose statePath is
// "/srv/state.json" keeps it.
Json complete_profile_record(const Json& record, const std::string& node_name,
                             const ProviderDefaultPaths& paths) {
  // The defaults go in with the placeholder name and the bare default file names, so the tests
  // below treat a member the record lacks like one the user never chose.
  Json complete = default_profile_record(
      std::string(placeholder_node_name),
      {std::string(default_state_file_name), std::string(default_control_file_name)});
  if (record.is_object()) {
    // Values are replaced whole and unknown members are added. A record that is not an object
    // leaves the plain defaults.
    complete.update(record);
  }
  const Json* own_name = complete.contains("nodeName") ? &complete["nodeName"] : nullptr;
  const bool placeholder =
      own_name != nullptr && own_name->is_string() && *own_name == placeholder_node_name;
  // A blank machine name changes nothing, even when the record holds the placeholder.
  if (!trim_page_text(node_name).empty() &&
      (trimmed_member(complete, "nodeName").empty() || placeholder)) {
    complete["nodeName"] = node_name;
  }
  if (is_replaceable_path(complete, "statePath", default_state_file_name, legacy_state_path)) {
    complete["statePath"] = paths.state_path;
  }
  if (is_replaceable_path(complete, "supervisorControlPath", default_control_file_name,
                          legacy_control_path)) {
    complete["supervisorControlPath"] = paths.supervisor_control_path;
  }
  return complete;
}

std::vector<std::string> ManagedProfile::field_names() const {
  std::vector<std::string> names;
  for (const auto& [name, value] : fields.items()) {
    names.push_back(name);
  }
  return names;
}

Result<ManagedProfile> read_managed_profile(const std::filesystem::path& file) {
  const auto file_text = path_text(file);
  auto content = platform::read_file(file);
  if (!content) {
    return content.failure();  // names the file
  }
  // An empty optional means the file does not exist. That is an error here, while
  // load_profile_record returns nothing for it.
  if (!*content) {
    return Failure{"cannot read " + file_text + ": no such file"};
  }
  auto record = parse_without_repeats(**content);
  if (!record) {
    return Failure{file_text + ": " + record.error()};
  }
  // This check must run before the keys are erased: a filled-in key is refused with a message,
  // where erasing first would drop it unnoticed.
  if (auto problem = check_profile_record(*record, ProfileOrigin::managed_file)) {
    return Failure{file_text + ": " + (problem->field.empty() ? "" : "`" + problem->field + "`: ") +
                   problem->reason};
  }
  // A blank key the file names is no setting: the keys stay the key store's, editable as ever.
  record->erase("apiKey");
  record->erase("runtimeApiKey");
  return ManagedProfile{file, std::move(*record)};
}

Result<std::optional<Json>> load_profile_record(const std::filesystem::path& file) {
  auto content = platform::read_file(file);
  if (!content) {
    return content.failure();
  }
  if (!*content) {
    return std::optional<Json>();
  }
  // Malformed text gives a discarded value, which is not an object, so it meets the same failure
  // as a valid [] or 3. A repeated name keeps its last value here.
  auto record = Json::parse(**content, nullptr, /*allow_exceptions=*/false);
  if (!record.is_object()) {
    return Failure{path_text(file) + ": not a provider profile (expected a JSON object)"};
  }
  return std::optional<Json>(std::move(record));
}

Result<void> save_profile_record(const std::filesystem::path& file, const Json& record) {
  const auto file_text = path_text(file);
  if (auto made = platform::create_directories(file.parent_path()); !made) {
    return Failure{"cannot write " + file_text + ": " + made.error()};
  }
  // Blanking the keys at the write itself means a caller may pass a record that still holds them.
  if (auto written = platform::write_file_replacing(file, without_keys(record).dump(2) + "\n");
      !written) {
    return Failure{"cannot write " + file_text + ": " + written.error()};
  }
  return {};
}

}  // namespace vediz::provider_process
