/*
 * Asks the agent to stop by writing a command to its control file. Both ways in mark the
 * supervisor record as stopping under its lock, then write the file with the lock released. One
 * takes the control path from the request, the other from the record itself.
 */
#include "native/provider_process/stop.h"

#include <nlohmann/json.hpp>

#include "native/platform/files.h"
#include "native/platform/paths.h"
#include "native/provider_process/defaults.h"
#include "native/provider_process/launch.h"

namespace vediz::provider_process {

// ordered_json keeps command ahead of reason, as in {"command":"stop","reason":"quit"}, and dump
// escapes the reason.
std::string stop_command_text(const std::string& reason) {
  nlohmann::ordered_json command;
  command["command"] = "stop";
  command["reason"] = reason;
  return command.dump();
}

Result<void> write_stop_request(const std::filesystem::path& control_path,
                                const std::string& reason) {
  if (auto created = ensure_parent_directories({control_path}); !created) {
    return created;
  }
  return platform::write_file_replacing(control_path, stop_command_text(reason));
}

Result<ProviderProcessSnapshot> provider_stop(const ProviderHost& host, ProviderProcessState& state,
                                              const ProviderStopRequest& request) {
  {
    // The inner block ends the lock's scope before the file work, so other users of the record do
    // not wait on the disk.
    auto record = state.supervisor.lock();
    if (!record) {
      return Failure{std::string(poisoned_lock_text)};
    }
    // Only a running agent moves to "stopping": with none running nothing would ever leave
    // that state, and every later start would be refused.
    if ((*record)->status == status_running) {
      (*record)->status = status_stopping;
    }
  }
  auto data_directory = resolve_data_directory(host);
  if (!data_directory) {
    return data_directory.failure();
  }
  if (auto written = write_stop_request(resolve_against(*data_directory, request.control_path),
                                        request.reason);
      !written) {
    return written.failure();
  }

  // Locks again because the record may have changed during the write; the snapshot shows its state
  // now.
  auto record = state.supervisor.lock();
  if (!record) {
    return Failure{std::string(poisoned_lock_text)};
  }
  ProviderProcessSnapshot snapshot;
  snapshot.status = (*record)->shown_status();
  snapshot.pid = (*record)->pid;
  snapshot.stop_reason = request.reason;
  snapshot.runtime = (*record)->runtime;
  return snapshot;
}

Result<bool> request_stop_for_exit(ProviderProcessState& state, const std::string& reason) {
  std::string control_path;
  {
    auto record = state.supervisor.lock();
    if (!record) {
      return Failure{std::string(poisoned_lock_text)};
    }
    // No control path means no active agent, so the status stays as it is.
    if (!(*record)->active_control_path) {
      return false;
    }
    // Copied out because the path is used after the lock is gone.
    control_path = *(*record)->active_control_path;
    (*record)->status = status_stopping;
  }
  if (auto written = write_stop_request(platform::path_from_text(control_path), reason); !written) {
    return written.failure();
  }
  return true;
}

}  // namespace vediz::provider_process
