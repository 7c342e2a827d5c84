import type {
  ProviderProcessSnapshot,
  ProviderRuntimeSnapshot,
  ProviderProcessStatus,
} from "../bridge/records";

export type ProviderStatusWord = ProviderProcessStatus | "starting";

/** The agent process as the page sees it, folded from events, polled snapshots and own actions. */
export interface ProviderStatus {
  status: ProviderStatusWord;
  pid?: number | null;
  lastExitCode?: number | null;
  stopReason?: string | null;
  runtime?: ProviderRuntimeSnapshot;
  lastError?: string;
}

export const initialProviderStatus: ProviderStatus = { status: "idle" };

export type ProviderStatusAction =
  | { type: "startRequested" }
  | { type: "processStarted"; pid: number }
  | { type: "stopRequested"; reason: string }
  | { type: "processExited"; exitCode: number | null | undefined }
  | { type: "runtimeState"; pid: number; snapshot: ProviderRuntimeSnapshot }
  | { type: "processSnapshot"; snapshot: ProviderProcessSnapshot }
  | { type: "processFailed"; message: string };

function withLastError(
  record: ProviderStatus,
  lastError: string | null | undefined,
): ProviderStatus {
  const { lastError: _previous, ...rest } = record;
  return lastError === undefined || lastError === null ? rest : { ...rest, lastError };
}

function applyRuntimeState(
  state: ProviderStatus,
  pid: number,
  snapshot: ProviderRuntimeSnapshot,
): ProviderStatus {
  // A report of an earlier agent, or one that arrives before the page knows the pid, is stale.
  if (state.pid === undefined || state.pid === null || state.pid !== pid) return state;
  const status: ProviderStatusWord =
    snapshot.status === "stopped" || snapshot.status === "stopping"
      ? snapshot.status
      : state.status === "stopping"
        ? "stopping"
        : "running";
  const stopReason = snapshot.stopReason ?? state.stopReason;
  return withLastError(
    { ...state, runtime: snapshot, status, ...(stopReason === undefined ? {} : { stopReason }) },
    snapshot.lastError,
  );
}

/** Equal in every field, nested records included; a key left out equals one set to `undefined`. */
function samePlainRecord(a: object, b: object): boolean {
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = new Set([...Object.keys(left), ...Object.keys(right)]);
  for (const key of keys) {
    const x = left[key];
    const y = right[key];
    if (Object.is(x, y)) continue;
    if (typeof x !== "object" || typeof y !== "object" || x === null || y === null) return false;
    if (!samePlainRecord(x, y)) return false;
  }
  return true;
}

/**
 * The next status; the same object when nothing in it changed, so that a poll or a runtime report
 * repeating what the screen already shows does not redraw it.
 */
export function providerStatusReducer(
  state: ProviderStatus,
  action: ProviderStatusAction,
): ProviderStatus {
  const next = nextProviderStatus(state, action);
  return next === state || !samePlainRecord(state, next) ? next : state;
}

function nextProviderStatus(state: ProviderStatus, action: ProviderStatusAction): ProviderStatus {
  switch (action.type) {
    case "startRequested":
      return { status: "starting" };
    case "processStarted":
      // The start reply and the `started` event both report the pid; whichever comes second
      // must not undo what happened in between.
      if (state.pid === action.pid || state.status !== "starting") return state;
      return { status: "running", pid: action.pid };
    case "stopRequested":
      return { ...state, status: "stopping", stopReason: action.reason };
    case "processExited": {
      const { pid: _exited, ...rest } = state;
      const stopped = state.status === "stopping" || action.exitCode === 0;
      return { ...rest, lastExitCode: action.exitCode, status: stopped ? "stopped" : "crashed" };
    }
    case "runtimeState":
      return applyRuntimeState(state, action.pid, action.snapshot);
    case "processSnapshot":
      return withLastError(
        { ...action.snapshot },
        action.snapshot.runtime?.lastError ?? state.lastError,
      );
    case "processFailed":
      return { status: "crashed", lastError: action.message };
  }
}

/** Ready for work: the runtime says so, or, before any runtime report, a ready log line did. */
export function isAcceptingOrders(state: ProviderStatus, waitingForOrders: boolean): boolean {
  if (state.status !== "running") return false;
  if (state.runtime === undefined) return waitingForOrders;
  return state.runtime.status === "ready" && state.runtime.acceptingRequests === true;
}
