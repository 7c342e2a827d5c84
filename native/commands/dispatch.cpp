/*
 * Runs the command a page names and answers it with JSON or an error text. dispatch_command finds
 * the name in one of two tables and checks the argument record. A synchronous command then
 * converts its arguments, runs and is answered on the calling thread. A long-running one is
 * converted there too, but its work goes to the app's task runner, which answers later. Both kinds
 * run inside guarded, which turns exceptions into error replies.
 */
#include "native/commands/dispatch.h"

#include <exception>
#include <functional>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "native/commands/command_requests.h"
#include "native/commands/provider_profile.h"
#include "native/commands/unattended_commands.h"
#include "native/lending/rules_file.h"
#include "native/platform/paths.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/link_opener.h"
#include "native/provider_process/log_gate.h"

namespace vediz::commands {
namespace {

namespace pp = provider_process;
using Json = nlohmann::ordered_json;

// Borrows the app and the process state for one synchronous call. Asynchronous commands get only
// the app, as their work can outlive the call.
struct CommandContext {
  AppHandle& app;
  pp::ProviderProcessState& state;
};

// A failure passes through unchanged; a value is converted by the to_json overload found for its
// type.
template <typename T>
CommandReply json_reply(Result<T> result) {
  if (!result) {
    return result.failure();
  }
  return Json(to_json(*result));
}

// Success has no value of its own, so it is answered with JSON null, which the page can tell from
// an error.
CommandReply null_reply(const Result<void>& result) {
  if (!result) {
    return result.failure();
  }
  return Json(nullptr);
}

// Starts through the lending supervisor and not through the process functions directly, as
// stopping does. The first command to ask for the supervisor creates it.
CommandReply provider_start(const CommandContext& context, const ArgumentReader& arguments) {
  auto request = read_start_request(arguments);
  if (!request) {
    return request.failure();
  }
  return json_reply(context.app.lending(context.state).start(*request));
}

CommandReply provider_stop(const CommandContext& context, const ArgumentReader& arguments) {
  auto request = read_stop_request(arguments);
  if (!request) {
    return request.failure();
  }
  return json_reply(context.app.lending(context.state).stop(*request));
}

// Reads the process state directly, so polling it does not create the lending supervisor.
CommandReply provider_process_snapshot(const CommandContext& context, const ArgumentReader&) {
  return json_reply(pp::provider_process_snapshot(context.state));
}

CommandReply provider_set_log_stream_visible(const CommandContext& context,
                                             const ArgumentReader& arguments) {
  auto visibility = read_log_stream_visibility(arguments);
  if (!visibility) {
    return visibility.failure();
  }
  return null_reply(pp::set_log_stream_visible(context.app, context.state, visibility->visible));
}

CommandReply provider_default_paths(const CommandContext& context, const ArgumentReader&) {
  return json_reply(pp::provider_default_paths(context.app));
}

CommandReply provider_default_node_name(const CommandContext&, const ArgumentReader&) {
  return Json(pp::provider_default_node_name());
}

CommandReply open_external_url(const CommandContext&, const ArgumentReader& arguments) {
  auto external = read_external_url(arguments);
  if (!external) {
    return external.failure();
  }
  return null_reply(pp::open_external_url(external->url));
}

CommandReply provider_profile_keys_load(const CommandContext& context, const ArgumentReader&) {
  return json_reply(pp::load_profile_keys(context.app.key_store()));
}

CommandReply provider_profile_keys_save(const CommandContext& context,
                                        const ArgumentReader& arguments) {
  auto keys = read_profile_keys(arguments);
  if (!keys) {
    return keys.failure();
  }
  return null_reply(pp::save_profile_keys(context.app.key_store(), *keys));
}

CommandReply lending_rules_load(const CommandContext& context, const ArgumentReader&) {
  const auto load = context.app.lending(context.state).load_rules();
  Json value;
  value["file"] = platform::path_text(load.file);
  // The rules go through their file text and back, so the page gets the same shape it sends when
  // saving. The three members are present in each reply, with null for what the load did not give:
  // a load with an error and no rules answers with the file's path, null and the text.
  value["rules"] = load.rules ? Json::parse(lending::rules_text(*load.rules)) : Json(nullptr);
  value["error"] = load.error ? Json(*load.error) : Json(nullptr);
  return value;
}

CommandReply lending_rules_save(const CommandContext& context, const ArgumentReader& arguments) {
  auto rules = read_lending_rules(arguments);
  if (!rules) {
    return rules.failure();
  }
  return context.app.lending(context.state).save_rules(*rules);
}

CommandReply lending_snapshot(const CommandContext& context, const ArgumentReader& arguments) {
  auto request = read_lending_snapshot_request(arguments);
  if (!request) {
    return request.failure();
  }
  return context.app.lending(context.state).snapshot(request->every_source);
}

CommandReply lending_pause(const CommandContext& context, const ArgumentReader& arguments) {
  auto pause = read_lending_pause(arguments);
  if (!pause) {
    return pause.failure();
  }
  return context.app.lending(context.state).pause(pause->choice);
}

CommandReply lending_resume(const CommandContext& context, const ArgumentReader&) {
  return context.app.lending(context.state).resume();
}

CommandReply unattended_settings_load(const CommandContext& context, const ArgumentReader&) {
  // The qualifier selects the function of the enclosing namespace, which has the same name as this
  // handler. Qualified lookup takes a namespace's direct members before those of its unnamed
  // namespace.
  return commands::unattended_settings_load(context.app);
}

CommandReply unattended_settings_save(const CommandContext& context,
                                      const ArgumentReader& arguments) {
  auto request = read_unattended_settings(arguments);
  if (!request) {
    return request.failure();
  }
  return commands::unattended_settings_save(context.app, *request);
}

CommandReply provider_profile_load(const CommandContext& context, const ArgumentReader&) {
  auto reply = load_provider_profile(context.app);
  if (!reply) {
    return reply.failure();
  }
  return nlohmann::ordered_json(*reply);
}

CommandReply provider_profile_save(const CommandContext& context, const ArgumentReader& arguments) {
  auto profile = read_provider_profile(arguments);
  if (!profile) {
    return profile.failure();
  }
  // The request owns its copy of the record, so it can be moved on without touching the page's
  // arguments.
  auto reply = save_provider_profile(context.app, std::move(profile->record));
  if (!reply) {
    return reply.failure();
  }
  return nlohmann::ordered_json(*reply);
}

using SyncCommand = CommandReply (*)(const CommandContext&, const ArgumentReader&);

// Commands that are answered before dispatch_command returns. Work that waits on a child's exit or
// the network belongs in async_commands, because it would hold up the calling thread here.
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
      {"lending_rules_load", lending_rules_load},
      {"lending_rules_save", lending_rules_save},
      {"lending_snapshot", lending_snapshot},
      {"lending_pause", lending_pause},
      {"lending_resume", lending_resume},
      {"unattended_settings_load", unattended_settings_load},
      {"unattended_settings_save", unattended_settings_save},
      {"provider_profile_load", provider_profile_load},
      {"provider_profile_save", provider_profile_save},
  };
  return table;
}

// A command must answer even when it failed in a way nobody planned for. The body's result type
// must take a Failure.
template <typename Body>
auto guarded(Body&& body) -> decltype(body()) {
  // What a caught exception turns into depends on the body: for a command it is the error reply,
  // for the preparation of a task it is a start that failed. The std::exception handler comes
  // first so that its text is kept.
  try {
    return body();
  } catch (const std::exception& error) {
    return Failure{error.what()};
  } catch (...) {
    return Failure{"command failed with an unknown error"};
  }
}

// Work that waits on a child process or the network, prepared on the command thread (so a bad
// argument is refused before anything runs) and then run beside it.
using AsyncWork = std::function<CommandReply()>;
using AsyncCommand = Result<AsyncWork> (*)(AppHandle&, const ArgumentReader&);

// Replies only after the child has exited, but never holds up the page's other calls, the
// snapshot poll among them.
Result<AsyncWork> provider_run_command(AppHandle& app, const ArgumentReader& arguments) {
  auto request = read_command_request(arguments);
  if (!request) {
    return request.failure();
  }
  // The request is moved into the work because the argument reader points into the call, which is
  // gone once dispatch_command returns. The app is captured by reference and has to outlive the
  // task.
  return AsyncWork([&app, request = std::move(*request)] {
    return json_reply(pp::provider_run_command(app, request));
  });
}

Result<AsyncWork> provider_model_catalog(AppHandle&, const ArgumentReader& arguments) {
  auto request = read_catalog_request(arguments);
  if (!request) {
    return request.failure();
  }
  // Taking the value out of the result leaves the optional inside it, so an empty one reaches
  // fetch_model_catalog and stands for the defaults.
  return AsyncWork([request = std::move(*request)]() -> CommandReply {
    return gateway::fetch_model_catalog(request);
  });
}

Result<AsyncWork> provider_check_desktop_version(AppHandle&, const ArgumentReader& arguments) {
  auto request = read_version_check_request(arguments);
  if (!request) {
    return request.failure();
  }
  // Holds its own request and nothing of the app, so the work depends on no object of the call.
  return AsyncWork([request = std::move(*request)]() -> CommandReply {
    return gateway::check_desktop_version(request);
  });
}

// These functions only prepare: they convert the arguments and return the work without running it.
// A name should stand in one table only; in both, this one would win.
const std::unordered_map<std::string_view, AsyncCommand>& async_commands() {
  static const std::unordered_map<std::string_view, AsyncCommand> table = {
      {"provider_run_command", provider_run_command},
      {"provider_model_catalog", provider_model_catalog},
      {"provider_check_desktop_version", provider_check_desktop_version},
  };
  return table;
}

}  // namespace

bool dispatch_command(AppHandle& app, pp::ProviderProcessState& state, CommandCall call) {
  const auto sync_command = sync_commands().find(call.name);
  const auto async_command = async_commands().find(call.name);
  // Both lookups come before any other step, so an unknown name returns false with the reply never
  // called. From here on the result is true, even when the command fails, because the failure is
  // the answer.
  if (sync_command == sync_commands().end() && async_command == async_commands().end()) {
    return false;
  }

  // The reader points into `call`, a by-value parameter that lives until this function returns.
  // That is long enough for converting, not for a spawned task.
  const ArgumentReader arguments(call.name, call.arguments);
  if (auto record = arguments.check_is_record(); !record) {
    call.reply(record.failure());
    return true;
  }
  if (async_command != async_commands().end()) {
    // The reply stays reachable from here until the task is surely running: a task that could
    // not start has to be answered by this thread.
    const auto reply = std::make_shared<std::function<void(CommandReply)>>(std::move(call.reply));
    // One guard covers both converting and starting, so a bad argument, an exception and a refused
    // start all end up in `started`. The inner guard runs on the task and covers the work itself.
    const Result<void> started = guarded([&]() -> Result<void> {
      auto work = async_command->second(app, arguments);
      if (!work) {
        return work.failure();
      }
      return app.tasks().spawn([reply, work = std::move(*work)] { (*reply)(guarded(work)); });
    });
    // Answers only when no task will. That the page gets exactly one reply rests on spawn
    // reporting a failure only for a task that does not run.
    if (!started) {
      (*reply)(started.failure());
    }
    return true;
  }

  const CommandContext context{app, state};
  // The reply is called outside the guard. Were it inside, an exception thrown by the reply itself
  // would be caught and answered a second time.
  call.reply(guarded([&] { return sync_command->second(context, arguments); }));
  return true;
}

}  // namespace vediz::commands
