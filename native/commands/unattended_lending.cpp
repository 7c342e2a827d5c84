/*
 * Decides at start whether lending resumes, and does the work on a task thread. The steps run in a
 * fixed order: read the record of the last run, stop its leftover agent, check that resuming is
 * wanted and allowed, build the start request, start. With no caller left to return an error to, a
 * step that fails logs its reason and ends the attempt.
 */
#include "native/commands/unattended_lending.h"

#include <memory>
#include <string>

#include "native/commands/unattended_start.h"
#include "native/lending/unattended_settings_store.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/leftover_agent.h"
#include "native/provider_process/log_gate.h"
#include "native/provider_process/process_events.h"

namespace vediz::commands {
namespace {

namespace pp = provider_process;

// Whether the user lets lending that was wanted start again by itself.
Result<bool> resume_allowed(const AppHandle& app) {
  const auto folder = pp::resolve_data_directory(app);
  if (!folder) {
    return folder.failure();
  }
  lending::UnattendedSettingsStore store(*folder);
  auto settings = store.load();
  if (!settings) {
    return settings.failure();
  }
  return settings->resume_lending;
}

using Report = std::function<void(const std::string&)>;

void resume(AppHandle& app, pp::ProviderProcessState& state, const Report& report) {
  // Sends one line to both the process log and the optional report. It captures by reference,
  // which holds because it is used only while resume runs.
  const auto log = [&app, &state, &report](const std::string& text) {
    pp::publish_log_line(app, state, pp::system_stream, text);
    if (report) {
      report(text);
    }
  };
  const auto failed = [&log](const std::string& why) {
    log(std::string(resume_failed_log_prefix) + why);
  };
  auto& lending = app.lending(state);
  const auto record = lending.record_at_start();
  if (!record) {
    failed(record.error());
    return;
  }
  // Whatever comes next, an agent nobody supervises any more must not go on lending.
  if (record->agent) {
    // This runs before the checks on wanting and allowing, so the agent is stopped even when
    // lending stays off. A failed stop ends the attempt, so no new agent is started beside one
    // that may still be running.
    const auto stopped = pp::stop_leftover_agent(record->agent->pid, record->agent->control_file,
                                                 leftover_agent_wait);
    if (!stopped) {
      failed(stopped.error());
      return;
    }
    if (*stopped == pp::LeftoverAgent::stopped) {
      log("已停止上次运行留下的代理程序（进程 " + std::to_string(record->agent->pid) + "）");
    }
  }
  if (!app.managed_profile()) {
    // Lending that was not wanted ends here without a log line and before the settings are read,
    // so an unreadable settings file is reported only when it matters.
    if (!record->wanted) {
      return;
    }
    const auto allowed = resume_allowed(app);
    if (!allowed) {
      failed(allowed.error());
      return;
    }
    if (!*allowed) {
      return;
    }
  }
  const auto request = unattended_start_request(app);
  if (!request) {
    failed(request.error());
    return;
  }
  if (auto started = lending.start_unattended(*request); !started) {
    failed(started.error());
  } else if (report) {
    // The page's log has it from the rules' supervisor, with what the rules made of it.
    report(std::string(lending::unattended_resume_log_text));
  }
}

}  // namespace

void resume_lending_at_start(AppHandle& app, provider_process::ProviderProcessState& state,
                             const std::function<void(const std::string&)>& report) {
  // The shared pointer keeps the state alive until the task ends, and report is copied into the
  // task. The app is captured by reference, so it must outlive the task.
  auto kept = state.shared_from_this();
  auto spawned = app.tasks().spawn([&app, kept, report] { resume(app, *kept, report); });
  // When no thread could be made, resume never runs and cannot log, so the failure is published
  // here with the same prefix.
  if (!spawned) {
    const std::string text = std::string(resume_failed_log_prefix) + spawned.error();
    pp::publish_log_line(app, state, pp::system_stream, text);
    if (report) {
      report(text);
    }
  }
}

}  // namespace vediz::commands
