/*
 * Routes a named page call to its provider function and turns the outcome into a JSON reply.
 * dispatch_command checks that the name is known and that the arguments are a record, then runs a
 * command from the table on the calling thread or hands provider_run_command to the app's task
 * runner. The read helpers convert the JSON into typed requests first, so a call with malformed
 * arguments ends before it reaches provider code. Results and exceptions are both mapped to
 * replies here.
 */
#include "native/main/dispatch.h"

#include <exception>
#include <string_view>
#include <unordered_map>

#include "native/main/command_arguments.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/launch.h"
#include "native/provider_process/link_opener.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/one_shot.h"
#include "native/provider_process/profile_keys.h"
#include "native/provider_process/stop.h"

namespace vediz::main {
namespace {

namespace pp = provider_process;
using Json = nlohmann::ordered_json;

// Bundles references to what one call works on. It refers to dispatch_command's own copy of the
// call, so a command must not keep it past its return.
struct CommandContext {
  AppHandle& app;
  pp::ProviderProcessState& state;
  const std::string& name;
  const nlohmann::json& arguments;
};

// A failure is passed on unchanged. A value goes through the to_json overload for its type, so a
// new result type needs one to compile here.
template <typename T>
CommandReply json_reply(Result<T> result) {
  if (!result) {
    return result.failure();
  }
  return Json(to_json(*result));
}

// Success without a value is answered with JSON null, so the page still gets a successful reply to
// its call.
CommandReply null_reply(const Result<void>& result) {
  if (!result) {
    return result.failure();
  }
  return Json(nullptr);
}

// Converts a failed conversion into the command's reply in one line at each use.
#define VEDIZ_TRY_ARGUMENT(target, expression) \
  auto target = (expression);                  \
  if (!target) {                               \
    return target.failure();                   \
  }

// Reads the fields in turn and stops at the first failure: if both args and controlPath are bad,
// the reply speaks of args. The fields are moved out of their results at the end, once the reads
// have succeeded.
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
  VEDIZ_TRY_ARGUMENT(reason, request->required_string("reason"));
  return pp::ProviderStopRequest{std::move(*control_path), std::move(*reason)};
}

// Takes args, env and cwd as a start does, but no controlPath.
Result<pp::ProviderCommandRequest> read_command_request(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(request, arguments.required_record("request"));
  VEDIZ_TRY_ARGUMENT(args, request->required_string_list("args"));
  VEDIZ_TRY_ARGUMENT(env, request->required_string_map("env"));
  VEDIZ_TRY_ARGUMENT(cwd, request->optional_string("cwd"));
  return pp::ProviderCommandRequest{std::move(*args), std::move(*env), std::move(*cwd)};
}

// Both strings are required, so a save cannot carry one key alone.
Result<pp::ProfileKeys> read_profile_keys(const ArgumentReader& arguments) {
  VEDIZ_TRY_ARGUMENT(keys, arguments.required_record("keys"));
  VEDIZ_TRY_ARGUMENT(api_key, keys->required_string("apiKey"));
  VEDIZ_TRY_ARGUMENT(runtime_api_key, keys->required_string("runtimeApiKey"));
  return pp::ProfileKeys{std::move(*api_key), std::move(*runtime_api_key)};
}

#undef VEDIZ_TRY_ARGUMENT

CommandReply provider_start(const CommandContext& context, const ArgumentReader& arguments) {
  auto request = read_start_request(arguments);
  if (!request) {
    return request.failure();
  }
  return json_reply(pp::provider_start(context.app, context.state, *request));
}

CommandReply provider_stop(const CommandContext& context, const ArgumentReader& arguments) {
  auto request = read_stop_request(arguments);
  if (!request) {
    return request.failure();
  }
  return json_reply(pp::provider_stop(context.app, context.state, *request));
}

CommandReply provider_process_snapshot(const CommandContext& context, const ArgumentReader&) {
  return json_reply(pp::provider_process_snapshot(context.state));
}

CommandReply provider_set_log_stream_visible(const CommandContext& context,
                                             const ArgumentReader& arguments) {
  auto visible = arguments.required_bool("visible");
  if (!visible) {
    return visible.failure();
  }
  return null_reply(pp::set_log_stream_visible(context.app, context.state, *visible));
}

CommandReply provider_default_paths(const CommandContext& context, const ArgumentReader&) {
  return json_reply(pp::provider_default_paths(context.app));
}

CommandReply provider_default_node_name(const CommandContext&, const ArgumentReader&) {
  return Json(pp::provider_default_node_name());
}

CommandReply open_external_url(const CommandContext&, const ArgumentReader& arguments) {
  auto url = arguments.required_string("url");
  if (!url) {
    return url.failure();
  }
  return null_reply(pp::open_external_url(*url));
}

CommandReply provider_profile_keys_load(const CommandContext&, const ArgumentReader&) {
  return json_reply(pp::load_profile_keys());
}

CommandReply provider_profile_keys_save(const CommandContext&, const ArgumentReader& arguments) {
  auto keys = read_profile_keys(arguments);
  if (!keys) {
    return keys.failure();
  }
  return null_reply(pp::save_profile_keys(*keys));
}

using SyncCommand = CommandReply (*)(const CommandContext&, const ArgumentReader&);

// Built once, on the first call. The string_view keys point at literals, which live as long as the
// program. A command added here holds the calling thread until it returns, so one that waits for a
// child process belongs in the task path instead.
const std::unordered_map<std::string_view, SyncCommand>& sync_commands() {
  static const std::unordered_map<std::string_view, SyncCommand> table = {
      {"provider_start", provider_start},
      {"provider_stop", provider_stop},
      {"provider_process_snapshot", provider_process_snapshot},
      {"provider_set_log_stream_visible", provider_set_log_stream_visible},
      {"provider_default_paths", provider_default_paths},
      {"provider_default_node_name", provider_default_node_name},
      {"open_external_url", open_external_url},
      {"provider_profile_keys_load", provider_profile_keys_load},
      {"provider_profile_keys_save", provider_profile_keys_save},
  };
  return table;
}

// A command must answer even when it failed in a way nobody planned for.
template <typename Body>
CommandReply guarded(Body&& body) {
  try {
    return body();
  } catch (const std::exception& error) {
    return Failure{error.what()};
  } catch (...) {
    return Failure{"command failed with an unknown error"};
  }
}

// Waits for a child process, so it runs beside the command thread: the page's other calls,
// the snapshot poll among them, are served meanwhile. The reply still comes after the exit.
void spawn_run_command(AppHandle& app, CommandCall call, pp::ProviderCommandRequest request) {
  // The lambda owns the reply and the request because dispatch_command may have returned before
  // they are used. The app is held by reference and must outlive the task.
  app.tasks().spawn([&app, reply = std::move(call.reply), request = std::move(request)]() mutable {
    reply(guarded([&] { return json_reply(pp::provider_run_command(app, request)); }));
  });
}

}  // namespace

// Returns false for an unknown name without touching the reply, so the caller must answer. True
// means the reply has been sent or now belongs to a task that will send it.
bool dispatch_command(AppHandle& app, pp::ProviderProcessState& state, CommandCall call) {
  const auto& table = sync_commands();
  const auto command = table.find(call.name);
  const bool is_run_command = call.name == "provider_run_command";
  if (command == table.end() && !is_run_command) {
    return false;
  }

  const ArgumentReader arguments(call.name, call.arguments);
  // Checked for both paths, so even a command that takes no arguments refuses a call whose
  // arguments are not a record.
  if (auto record = arguments.check_is_record(); !record) {
    call.reply(record.failure());
    return true;
  }
  if (is_run_command) {
    auto request = read_command_request(arguments);
    if (!request) {
      call.reply(request.failure());
      return true;
    }
    // The request is read before the call is moved away; the reader was built on the call's name
    // and arguments and must not be used after this.
    spawn_run_command(app, std::move(call), std::move(*request));
    return true;
  }

  const CommandContext context{app, state, call.name, call.arguments};
  call.reply(guarded([&] { return command->second(context, arguments); }));
  return true;
}

}  // namespace vediz::main
