import type { ProviderProcessEvent } from "../bridge/records";
import { appendLogEntries, type LogEntry, type NewLogLine } from "../logs/log-store";
import {
  classifyTaskLine,
  detectCapacityUnverified,
  detectVersionTooOld,
  extractRequiredVersion,
  isDisconnectLine,
  isReadyLine,
} from "./log-classifiers";
import {
  initialProviderStatus,
  providerStatusReducer,
  type ProviderStatus,
  type ProviderStatusAction,
} from "./provider-status";
import {
  lendingStateOf,
  restartsAbandonedText,
  sameLendingState,
  type LendingState,
} from "./lending-status";
import { buildUpgradePrompt, type UpgradePrompt } from "./upgrade-prompt";

/** What the provider screen knows about the agent beyond the profile: status, counters, logs. */
export interface ProviderActivity {
  status: ProviderStatus;
  /** Tasks in progress; above 0 means processing. */
  busyCount: number;
  /** A ready line has been seen since the last reset. */
  waitingForOrders: boolean;
  errorBanner: string;
  /** Raised for every agent event and local start or stop, so a poll can tell it went stale. */
  eventSequence: number;
  logs: LogEntry[];
  upgradePrompt: UpgradePrompt | undefined;
  /** The lending engine's phase and why it pauses; unknown until it first reports. */
  lending: LendingState | undefined;
}

export const initialProviderActivity: ProviderActivity = {
  status: initialProviderStatus,
  busyCount: 0,
  waitingForOrders: false,
  errorBanner: "",
  eventSequence: 0,
  logs: [],
  upgradePrompt: undefined,
  lending: undefined,
};

// These changes hand back the same activity when they change nothing: the screen redraws only
// for a new one.

export function resetCounters(activity: ProviderActivity): ProviderActivity {
  if (!activity.waitingForOrders && activity.busyCount === 0) return activity;
  return { ...activity, waitingForOrders: false, busyCount: 0 };
}

export function withStatusAction(
  activity: ProviderActivity,
  action: ProviderStatusAction,
): ProviderActivity {
  const status = providerStatusReducer(activity.status, action);
  return status === activity.status ? activity : { ...activity, status };
}

/** The engine's state; the same activity when it repeats what is known. */
export function withLending(activity: ProviderActivity, lending: LendingState): ProviderActivity {
  return sameLendingState(activity.lending, lending) ? activity : { ...activity, lending };
}

/** Shows the blocking upgrade dialog; `markFailed` also ends the agent's status as crashed. */
export function raiseUpgradePrompt(
  activity: ProviderActivity,
  prompt: UpgradePrompt,
  markFailed: boolean,
): ProviderActivity {
  const raised = resetCounters({ ...activity, upgradePrompt: prompt, errorBanner: prompt.message });
  return markFailed
    ? withStatusAction(raised, { type: "processFailed", message: prompt.message })
    : raised;
}

export interface ProviderEventContext {
  /** Local time stamp for a logged line (`formatLocalTimestamp`). */
  receivedAt: string;
  downloadsPageUrl: string;
}

function interpretLogLine(
  activity: ProviderActivity,
  line: string,
  downloadsPageUrl: string,
): ProviderActivity {
  const capacityMessage = detectCapacityUnverified(line);
  if (capacityMessage !== undefined) {
    return { ...activity, errorBanner: capacityMessage, waitingForOrders: false };
  }
  const versionMessage = detectVersionTooOld(line);
  if (versionMessage !== undefined) {
    const prompt = buildUpgradePrompt(
      {
        message: versionMessage,
        minimumVersion: extractRequiredVersion(line),
        downloadUrl: downloadsPageUrl,
        source: "provider-log",
      },
      downloadsPageUrl,
    );
    return raiseUpgradePrompt(activity, prompt, true);
  }
  if (isDisconnectLine(line)) return resetCounters(activity);

  const waitingForOrders = activity.waitingForOrders || isReadyLine(line);
  const task = classifyTaskLine(line);
  let busyCount = activity.busyCount;
  if (task?.kind === "taskStarted") busyCount = Math.max(1, task.activeCount ?? busyCount + 1);
  if (task?.kind === "taskSettled") busyCount = Math.max(0, task.remainingCount ?? busyCount - 1);
  return { ...activity, waitingForOrders, busyCount };
}

/** Everything one event changes except the log view, which a batch appends to once. */
function applyProviderEvent(
  activity: ProviderActivity,
  event: ProviderProcessEvent,
  downloadsPageUrl: string,
): ProviderActivity {
  const counted = { ...activity, eventSequence: activity.eventSequence + 1 };
  switch (event.type) {
    case "runtimeState": {
      const { snapshot } = event;
      let next = withStatusAction(counted, { type: "runtimeState", pid: event.pid, snapshot });
      if (snapshot.status !== "ready" || snapshot.acceptingRequests !== true) {
        next = resetCounters(next);
      }
      const lastError = snapshot.lastError ?? "";
      return lastError === "" ? next : { ...next, errorBanner: lastError };
    }
    case "started":
      return resetCounters(withStatusAction(counted, { type: "processStarted", pid: event.pid }));
    case "exited":
      return resetCounters(
        withStatusAction(counted, { type: "processExited", exitCode: event.exitCode }),
      );
    case "log":
      // The native side gave up restarting the agent: lending has ended, and the banner says why.
      if (event.stream === "system" && event.line === restartsAbandonedText) {
        return { ...counted, errorBanner: restartsAbandonedText };
      }
      return interpretLogLine(counted, event.line, downloadsPageUrl);
    case "lending":
      return withLending(counted, lendingStateOf(event));
  }
}

/** An agent process event with the local time stamp of its arrival. */
export interface ReceivedProviderEvent {
  event: ProviderProcessEvent;
  receivedAt: string;
}

/**
 * Folds agent process events into the screen's activity, in order of arrival. The result equals
 * applying `handleProviderEvent` to each in turn; a burst of log lines copies the log list once.
 */
export function handleProviderEvents(
  activity: ProviderActivity,
  received: readonly ReceivedProviderEvent[],
  downloadsPageUrl: string,
): ProviderActivity {
  let next = activity;
  const lines: NewLogLine[] = [];
  for (const { event, receivedAt } of received) {
    next = applyProviderEvent(next, event, downloadsPageUrl);
    if (event.type === "log") lines.push({ stream: event.stream, line: event.line, receivedAt });
  }
  return lines.length === 0 ? next : { ...next, logs: appendLogEntries(next.logs, lines) };
}

/** Folds one agent process event into the screen's activity, in order of arrival. */
export function handleProviderEvent(
  activity: ProviderActivity,
  event: ProviderProcessEvent,
  context: ProviderEventContext,
): ProviderActivity {
  return handleProviderEvents(
    activity,
    [{ event, receivedAt: context.receivedAt }],
    context.downloadsPageUrl,
  );
}
