/*
 * Turns the JSON argument record a page sends with a command into the typed request that command
 * takes. Each read function pulls its keys through an ArgumentReader and returns at the first
 * failure, so a caller gets one error at a time. A table maps command names to these functions,
 * wrapped so that they share one variant as their result. read_command_arguments looks the name
 * up, checks that the record is an object and then runs the reader; dispatch.cpp calls the read
 * functions directly after the same check.
 */
#include "native/commands/command_requests.h"

#include <functional>
#include <unordered_map>
#include <utility>

#include "native/lending/rules_file.h"
#include "native/provider_process/profile_record.h"

namespace vediz::commands {
namespace {

namespace pp = provider_process;
using Nul = ArgumentReader::Nul;

// Converts a failed conversion into the reader's result in one line at each use. `target` is
// the name of the variable the first line declares, not an expression.
#define VEDIZ_TRY_ARGUMENT(target, expression)                                          \
  auto target = (expression); /* NOLINT(bugprone-macro-parentheses): a declared name */ \
  if (!(target)) {                                                                      \
    return (target).failure();                                                          \
  }

}  // namespace

// The order of the reads decides which error the page sees: with both args and controlPath
// missing, the text names args. The braces fill the request by position, so the values must stay
// in the order of the struct's members. An absent cwd is passed on as nothing.
Result<pp::ProviderStartRequest> read_start_request(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(request, arguments.required_record("request"));
  VEDIZ_TRY_ARGUMENT(args, request->required_string_list("args"));
  VEDIZ_TRY_ARGUMENT(env, request->required_string_map("env"));
  VEDIZ_TRY_ARGUMENT(cwd, request->optional_string("cwd"));
  VEDIZ_TRY_ARGUMENT(control_path, request->required_string("controlPath"));
  return pp::ProviderStartRequest{std::move(*args), std::move(*env), std::move(*cwd),
                                  std::move(*control_path)};
}

Result<pp::ProviderStopRequest> read_stop_request(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(request, arguments.required_record("request"));
  VEDIZ_TRY_ARGUMENT(control_path, request->required_string("controlPath"));
  // The reason may hold U+0000; controlPath keeps the reader's default and is refused with one.
  VEDIZ_TRY_ARGUMENT(reason, request->required_string("reason", Nul::allowed));
  return pp::ProviderStopRequest{std::move(*control_path), std::move(*reason)};
}

Result<LogStreamVisibility> read_log_stream_visibility(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(visible, arguments.required_bool("visible"));
  return LogStreamVisibility{*visible};
}

// Takes args, env and cwd under the same checks as a start, but reads no controlPath: one sent
// along is ignored like any unknown key.
Result<pp::ProviderCommandRequest> read_command_request(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(request, arguments.required_record("request"));
  VEDIZ_TRY_ARGUMENT(args, request->required_string_list("args"));
  VEDIZ_TRY_ARGUMENT(env, request->required_string_map("env"));
  VEDIZ_TRY_ARGUMENT(cwd, request->optional_string("cwd"));
  return pp::ProviderCommandRequest{std::move(*args), std::move(*env), std::move(*cwd)};
}

Result<std::optional<gateway::ModelCatalogRequest>> read_catalog_request(
    const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(request, arguments.optional_record("request"));
  // Tests the optional inside the result, since the macro has already returned on a failure. A
  // null request therefore succeeds with no request at all, while an empty object goes on and
  // gives a request without a base URL.
  if (!*request) {
    return std::optional<gateway::ModelCatalogRequest>();
  }
  VEDIZ_TRY_ARGUMENT(base_url, (*request)->optional_string("gatewayBaseUrl"));
  return std::optional(gateway::ModelCatalogRequest{std::move(*base_url)});
}

Result<gateway::DesktopVersionCheckRequest> read_version_check_request(
    const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(request, arguments.required_record("request"));
  VEDIZ_TRY_ARGUMENT(base_url, request->required_string("providerBaseUrl"));
  // Only the version may hold U+0000 here; the base URL is refused with one.
  VEDIZ_TRY_ARGUMENT(version, request->required_string("desktopVersion", Nul::allowed));
  return gateway::DesktopVersionCheckRequest{std::move(*base_url), std::move(*version)};
}

Result<ExternalUrl> read_external_url(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(url, arguments.required_string("url", Nul::allowed));
  return ExternalUrl{std::move(*url)};
}

Result<pp::ProfileKeys> read_profile_keys(const ArgumentReader& arguments) {
  // Both keys must be present in each save: a record holding only apiKey is refused, not saved in
  // part.
  VEDIZ_TRY_ARGUMENT(keys, arguments.required_record("keys"));
  VEDIZ_TRY_ARGUMENT(api_key, keys->required_string("apiKey", Nul::allowed));
  VEDIZ_TRY_ARGUMENT(runtime_api_key, keys->required_string("runtimeApiKey", Nul::allowed));
  return pp::ProfileKeys{std::move(*api_key), std::move(*runtime_api_key)};
}

Result<lending::LendingRules> read_lending_rules(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(rules, arguments.required_record("rules"));
  // The record is written back to text because parse_rules works on text. The page's rules so pass
  // through that parser, and a rule it refuses comes back as its own failure, unchanged.
  return lending::parse_rules(rules->record().dump());
}

Result<LendingPause> read_lending_pause(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(duration, arguments.required_string("duration"));
  const auto choice = lending::pause_choice_from_name(*duration);
  // A string that names no choice, such as "two_hours", gets this far and is refused here; a
  // missing or non-string duration already failed above. The list in the error text is written by
  // hand and has to follow the names pause_choice_from_name accepts.
  if (!choice) {
    return arguments.invalid("duration",
                             "expected one of one_hour, four_hours, until_morning, until_resumed");
  }
  return LendingPause{*choice};
}

Result<LendingSnapshotRequest> read_lending_snapshot_request(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(every_source, arguments.optional_bool("everySource"));
  // The arrow reaches through the result to the optional, so an absent or null everySource counts
  // as false.
  return LendingSnapshotRequest{every_source->value_or(false)};
}

Result<UnattendedSettingsRequest> read_unattended_settings(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(settings, arguments.required_record("settings"));
  VEDIZ_TRY_ARGUMENT(resume_lending, settings->required_bool("resumeLending"));
  VEDIZ_TRY_ARGUMENT(start_at_login, settings->optional_bool("startAtLogin"));
  // start_at_login is handed on still optional: a default here would turn "leave it as it is" into
  // a change.
  return UnattendedSettingsRequest{*resume_lending, *start_at_login};
}

Result<ProviderProfileRecord> read_provider_profile(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(profile, arguments.required_record("profile"));
  // A returned problem means refusal. The error is built by the nested reader, not by `arguments`,
  // so that the field is named as a member of the profile.
  if (const auto problem = pp::check_profile_record(profile->record(), pp::ProfileOrigin::page)) {
    return profile->invalid(problem->field, problem->reason);
  }
  // Copies the whole record, unknown members included. The reader only points into the caller's
  // JSON, and the request may be kept longer than that.
  return ProviderProfileRecord{profile->record()};
}

#undef VEDIZ_TRY_ARGUMENT

namespace {

using RequestReader = std::function<Result<CommandRequest>(const ArgumentReader&)>;

// Gives read functions with different results one signature for the table. Request is deduced from
// the function passed in; a failure is carried over and a value is moved into the variant
// alternative of its type. A null catalog request becomes an empty optional in the variant, not
// std::monostate.
template <typename Request>
RequestReader reader(Result<Request> (*read)(const ArgumentReader&)) {
  return [read](const ArgumentReader& arguments) -> Result<CommandRequest> {
    auto request = read(arguments);
    if (!request) {
      return request.failure();
    }
    return CommandRequest(std::move(*request));
  };
}

// Yields std::monostate, the variant's first alternative, and looks at no key, so extra members do
// no harm.
Result<CommandRequest> no_arguments(const ArgumentReader&) {
  return CommandRequest();
}

// Built on the first call and shared afterwards. The keys are views of string literals, which live
// as long as the program. The names are those of the two tables in dispatch.cpp together, so a new
// command needs an entry here and in one of those.
const std::unordered_map<std::string_view, RequestReader>& request_readers() {
  static const std::unordered_map<std::string_view, RequestReader> table = {
      {"provider_start", reader(read_start_request)},
      {"provider_stop", reader(read_stop_request)},
      {"provider_process_snapshot", no_arguments},
      {"provider_set_log_stream_visible", reader(read_log_stream_visibility)},
      {"provider_run_command", reader(read_command_request)},
      {"provider_default_paths", no_arguments},
      {"provider_default_node_name", no_arguments},
      {"provider_model_catalog", reader(read_catalog_request)},
      {"provider_check_desktop_version", reader(read_version_check_request)},
      {"open_external_url", reader(read_external_url)},
      {"provider_profile_keys_load", no_arguments},
      {"provider_profile_keys_save", reader(read_profile_keys)},
      {"lending_rules_load", no_arguments},
      {"lending_rules_save", reader(read_lending_rules)},
      {"lending_snapshot", reader(read_lending_snapshot_request)},
      {"lending_pause", reader(read_lending_pause)},
      {"lending_resume", no_arguments},
      {"unattended_settings_load", no_arguments},
      {"unattended_settings_save", reader(read_unattended_settings)},
      {"provider_profile_load", no_arguments},
      {"provider_profile_save", reader(read_provider_profile)},
  };
  return table;
}

}  // namespace

// Has three outcomes: nothing for an unknown name, a failure for bad arguments, or the request.
// The name is looked up first, so an array sent as arguments gives nothing for an unknown command
// but a failure for "provider_stop".
std::optional<Result<CommandRequest>> read_command_arguments(std::string_view command,
                                                             const nlohmann::json& arguments) {
  const auto found = request_readers().find(command);
  if (found == request_readers().end()) {
    return std::nullopt;
  }
  const ArgumentReader reader(command, arguments);
  // Runs for commands without arguments too, since no_arguments would accept a record of any type.
  if (auto record = reader.check_is_record(); !record) {
    return Result<CommandRequest>(record.failure());
  }
  return found->second(reader);
}

}  // namespace vediz::commands
