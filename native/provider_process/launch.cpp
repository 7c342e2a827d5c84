/*
 * Starts the agent program that sits beside the running executable and records it as the active
 * provider process. provider_start runs the sequence: refuse when a launch is not allowed, resolve
 * paths and create folders, describe the process, prepare supervision, spawn, update the record,
 * report, and hand the child over. The helpers above it build the ProcessSpec piece by piece, and
 * the first Failure ends the launch and goes to the caller. The record in state.supervisor is read
 * and written under its lock, which is not held while the process is spawned.
 */
#include "native/provider_process/launch.h"

#include <algorithm>

#include "native/platform/environment.h"
#include "native/platform/files.h"
#include "native/platform/paths.h"
#include "native/platform/process.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/output_capture.h"
#include "native/provider_process/utf8_text.h"

namespace vediz::provider_process {
namespace {

bool is_path_flag(std::string_view argument) {
  return argument == state_path_flag || argument == control_path_flag;
}

// Knows ASCII white space only. An empty text counts as blank too, because all_of holds for an
// empty range.
bool is_blank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  });
}

Result<void> refuse_when_active(ProviderProcessState& state) {
  auto record = state.supervisor.lock();
  if (!record) {
    return Failure{std::string(poisoned_lock_text)};
  }
  if ((*record)->refuses_launch()) {
    return Failure{std::string(already_active_text)};
  }
  return {};
}

}  // namespace

// Copies the arguments in order and takes the one after a path flag as its value, whatever it
// looks like. With base /data, "--state-path", "s.json" becomes "--state-path", "/data/s.json",
// and the same path is added to paths. A flag is matched as a whole argument, so the joined form
// "--state-path=s.json" passes through unchanged.
Result<ResolvedPathFlags> resolve_path_flags(const std::vector<std::string>& args,
                                             const std::filesystem::path& base) {
  ResolvedPathFlags resolved;
  resolved.args.reserve(args.size());
  for (std::size_t index = 0; index < args.size(); ++index) {
    resolved.args.push_back(args[index]);
    if (!is_path_flag(args[index])) {
      continue;
    }
    if (index + 1 == args.size()) {
      return Failure{"missing value for provider file path flag: " + args[index]};
    }
    // Steps onto the value, so that the loop does not test it as a flag in the next round.
    ++index;
    auto path = resolve_against(base, args[index]);
    resolved.args.push_back(path_text(path));
    resolved.paths.push_back(std::move(path));
  }
  return resolved;
}

Result<void> ensure_parent_directories(const std::vector<std::filesystem::path>& paths) {
  for (const auto& path : paths) {
    const auto parent = path.parent_path();
    // A bare file name has no parent part, so there is no folder to create.
    if (parent.empty()) {
      continue;
    }
    if (auto created = platform::create_directories(parent); !created) {
      return created;
    }
  }
  return {};
}

// Looks only in the folder of the running program; PATH is not searched. An unknown program path
// and a missing agent file give the same failure text.
Result<std::filesystem::path> resolve_agent_executable() {
  const Failure not_found{std::string(no_bundled_agent_text)};
  auto program = platform::current_executable_path();
  if (!program || !program->has_parent_path()) {
    return not_found;
  }
  auto agent =
      program->parent_path() / platform::program_file_name(std::string(agent_program_stem));
  if (!platform::path_exists(agent)) {
    return not_found;
  }
  return agent;
}

EnvironmentMap build_agent_environment(const EnvironmentMap& env) {
  return build_agent_environment(env, platform::environment_variable("PATH"));
}

EnvironmentMap build_agent_environment(const EnvironmentMap& env,
                                       const std::optional<std::string>& application_path) {
  std::vector<std::string> entries;
  // Keeps the first occurrence of an entry, compared as exact text, so the order of the calls
  // below sets the precedence: "/a" and "/b" from the request with "/b" and "/c" from the
  // application give "/a", "/b", "/c".
  const auto add_entries = [&entries](const std::string& value) {
    for (auto& entry : platform::split_search_path(value)) {
      if (is_blank(entry) || std::find(entries.begin(), entries.end(), entry) != entries.end()) {
        continue;
      }
      entries.push_back(std::move(entry));
    }
  };
  if (const auto own = env.find("PATH"); own != env.end()) {
    add_entries(own->second);
  }
  if (application_path) {
    add_entries(*application_path);
  }
  EnvironmentMap merged = env;
  // Set even when neither side supplied a PATH, so the result holds this key whatever env
  // contained.
  merged["PATH"] = platform::join_search_path(entries);
  return merged;
}

Result<platform::ProcessSpec> describe_agent_process(
    const std::filesystem::path& data_directory, const std::vector<std::string>& args,
    const EnvironmentMap& env, const std::optional<std::string>& cwd,
    std::vector<std::filesystem::path> extra_files) {
  auto flags = resolve_path_flags(args, data_directory);
  if (!flags) {
    return flags.failure();
  }
  auto files = flags->paths;
  files.insert(files.end(), extra_files.begin(), extra_files.end());
  // Comes before the search for the agent, so the folders may already have been created when the
  // launch fails for want of the program.
  if (auto created = ensure_parent_directories(files); !created) {
    return created.failure();
  }
  auto agent = resolve_agent_executable();
  if (!agent) {
    return agent.failure();
  }
  platform::ProcessSpec spec;
  spec.program = *agent;
  spec.arguments = std::move(flags->args);
  spec.environment_overrides = build_agent_environment(env);
  // Without a cwd the field keeps the default that ProcessSpec gives it.
  if (cwd) {
    spec.working_directory = platform::path_from_text(*cwd);
  }
  return spec;
}

Result<ProviderProcessSnapshot> provider_start(ProviderHost& host, ProviderProcessState& state,
                                               const ProviderStartRequest& request,
                                               const ThreadStarter& start_thread) {
  if (auto allowed = refuse_when_active(state); !allowed) {
    return allowed.failure();
  }
  auto data_directory = resolve_data_directory(host);
  if (!data_directory) {
    return data_directory.failure();
  }
  // Resolved against the same folder as the path flags in the arguments, so a relative control
  // path given in both places leads to one file. Passing it on as an extra file has its folder
  // created even when the arguments lack the flag.
  const auto control_path = resolve_against(*data_directory, request.control_path);
  auto described = describe_agent_process(*data_directory, request.args, request.env, request.cwd,
                                          {control_path});
  if (!described) {
    return described.failure();
  }
  platform::ProcessSpec spec = std::move(described.value());
  spec.input = platform::InputMode::inherit;
  spec.output = platform::OutputMode::pipe;
  spec.outlive_parent = true;  // quitting the application must never take the agent with it
  spec.hold_termination_signals = host.agent_holds_termination_signals();
  // Before the agent exists, so that a missing thread leaves nothing running and the record as
  // it was; any failure from here on releases the threads again.
  auto supervision = AgentSupervision::prepare(host, state, start_thread);
  if (!supervision) {
    return supervision.failure();
  }
  auto child = platform::spawn_process(spec);
  if (!child) {
    return child.failure();
  }
  // Read now because the child is moved away by hand_over, while the record, the event and the
  // snapshot all need the number.
  const std::uint32_t pid = child->pid();

  {
    // The enclosing block limits the lock to this update, so it is released before the host is
    // called below. The exit code and runtime of an earlier run are cleared along with it, or they
    // would appear to belong to the new process.
    auto record = state.supervisor.lock();
    if (!record) {
      // The agent runs on unsupervised; dropping the child releases its handles only, and the
      // waiting threads end without it.
      return Failure{std::string(poisoned_lock_text)};
    }
    (*record)->status = status_running;
    (*record)->pid = pid;
    (*record)->active_control_path = path_text(control_path);
    (*record)->last_exit_code.reset();
    (*record)->runtime.reset();
  }
  ++state.activity.starts;
  host.report_event(StartedEvent{pid});
  if (child->held_in_parent_job()) {
    publish_log_line(host, state, system_stream, std::string(agent_held_in_job_text));
  }
  // Comes after the started event, so that event is reported before supervision receives the
  // child. The child must not be used after this move.
  supervision->hand_over(std::move(child.value()));

  ProviderProcessSnapshot snapshot;
  snapshot.status = status_running;
  snapshot.pid = pid;
  return snapshot;
}

}  // namespace vediz::provider_process
