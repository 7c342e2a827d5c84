/*
 * Turns the supervisor's record into the polled view, and that view into JSON. The fields are
 * copied while the supervisor lock is held, so the snapshot is consistent and stays usable
 * afterwards.
 */
#include "native/provider_process/process_state.h"

namespace vediz::provider_process {

nlohmann::ordered_json to_json(const ProviderProcessSnapshot& snapshot) {
  nlohmann::ordered_json json;
  json["status"] = snapshot.status;
  json["pid"] = snapshot.pid ? nlohmann::ordered_json(*snapshot.pid) : nullptr;
  json["lastExitCode"] =
      snapshot.last_exit_code ? nlohmann::ordered_json(*snapshot.last_exit_code) : nullptr;
  json["stopReason"] =
      snapshot.stop_reason ? nlohmann::ordered_json(*snapshot.stop_reason) : nullptr;
  // Unlike the members above, which are null when unset, runtime is left out altogether.
  if (snapshot.runtime) {
    json["runtime"] = to_json(*snapshot.runtime);
  }
  return json;
}

ProviderProcessSnapshot snapshot_of(const SupervisorRecord& record) {
  ProviderProcessSnapshot snapshot;
  // The pid is required because watch_agent_exit clears it but keeps runtime: an old "stopping"
  // must not hide "crashed". While the pid is set, a "running" record with a "stopping" runtime
  // shows "stopping".
  const bool agent_reports_its_end =
      record.runtime && record.pid &&
      (record.runtime->status == status_stopped || record.runtime->status == status_stopping);
  if (agent_reports_its_end) {
    snapshot.status = record.runtime->status;
  } else {
    snapshot.status = record.shown_status();
  }
  snapshot.pid = record.pid;
  snapshot.last_exit_code = record.last_exit_code;
  if (record.runtime) {
    snapshot.stop_reason = record.runtime->stop_reason;
  }
  snapshot.runtime = record.runtime;
  return snapshot;
}

Result<ProviderProcessSnapshot> provider_process_snapshot(ProviderProcessState& state) {
  auto record = state.supervisor.lock();
  if (!record) {
    return Failure{std::string(poisoned_lock_text)};
  }
  return snapshot_of(**record);
}

}  // namespace vediz::provider_process
