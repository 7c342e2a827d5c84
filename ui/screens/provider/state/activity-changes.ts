import type { ProviderProcessSnapshot } from "../../../bridge/records";
import { appendLogEntry, pruneLogEntries } from "../../../logs/log-store";
import {
  resetCounters,
  withStatusAction,
  type ProviderActivity,
} from "../../../status/provider-activity";

/** The screen's own changes to its activity, beside the agent events of `handleProviderEvent`. */

/** A local start or stop request makes any snapshot poll already under way stale. */
export function countLocalRequest(activity: ProviderActivity): ProviderActivity {
  return { ...activity, eventSequence: activity.eventSequence + 1 };
}

export function withSystemLog(
  activity: ProviderActivity,
  line: string,
  receivedAt: string,
): ProviderActivity {
  return {
    ...activity,
    logs: appendLogEntry(activity.logs, { stream: "system", line, receivedAt }),
  };
}

export function withErrorBanner(activity: ProviderActivity, errorBanner: string): ProviderActivity {
  return activity.errorBanner === errorBanner ? activity : { ...activity, errorBanner };
}

export function withoutUpgradePrompt(activity: ProviderActivity): ProviderActivity {
  return { ...activity, upgradePrompt: undefined };
}

export function withLogsCleared(activity: ProviderActivity): ProviderActivity {
  return { ...activity, logs: [] };
}

export function withLogsPruned(activity: ProviderActivity, now: number): ProviderActivity {
  const logs = pruneLogEntries(activity.logs, now);
  return logs.length === activity.logs.length ? activity : { ...activity, logs };
}

/**
 * A polled snapshot replaces the status. Work counted from log lines only holds while the agent
 * runs and, when it reports itself, says it is ready and accepting.
 */
export function applyProcessSnapshot(
  activity: ProviderActivity,
  snapshot: ProviderProcessSnapshot,
): ProviderActivity {
  let next = withStatusAction(activity, { type: "processSnapshot", snapshot });
  const { runtime } = snapshot;
  const runtimeNotReady =
    runtime !== undefined && (runtime.status !== "ready" || runtime.acceptingRequests !== true);
  if (snapshot.status !== "running" || runtimeNotReady) next = resetCounters(next);
  const lastError = runtime?.lastError ?? "";
  return lastError === "" ? next : withErrorBanner(next, lastError);
}
