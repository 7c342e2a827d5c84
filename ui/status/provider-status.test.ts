import { describe, expect, it } from "vitest";
import type { ProviderRuntimeSnapshot } from "../bridge/records";
import {
  initialProviderStatus,
  isAcceptingOrders,
  providerStatusReducer,
  type ProviderStatus,
  type ProviderStatusAction,
} from "./provider-status";

const ready: ProviderRuntimeSnapshot = { status: "ready", acceptingRequests: true };
const running: ProviderStatus = {
  status: "running",
  pid: 7,
  stopReason: "old",
  lastError: "earlier",
};

describe("providerStatusReducer", () => {
  it.each<{
    name: string;
    state: ProviderStatus;
    action: ProviderStatusAction;
    next: ProviderStatus;
  }>([
    {
      name: "a start request drops everything but the new status",
      state: { ...running, runtime: ready, lastExitCode: 1 },
      action: { type: "startRequested" },
      next: { status: "starting" },
    },
    {
      name: "the first pid while starting means running",
      state: { status: "starting" },
      action: { type: "processStarted", pid: 7 },
      next: { status: "running", pid: 7 },
    },
    {
      name: "a stop request keeps the rest and records the reason",
      state: { ...running, runtime: ready },
      action: { type: "stopRequested", reason: "gui_stop" },
      next: { ...running, runtime: ready, status: "stopping", stopReason: "gui_stop" },
    },
    {
      name: "exit code 0 while running is a stop",
      state: running,
      action: { type: "processExited", exitCode: 0 },
      next: { status: "stopped", lastExitCode: 0, stopReason: "old", lastError: "earlier" },
    },
    {
      name: "exit code 3 while running is a crash",
      state: running,
      action: { type: "processExited", exitCode: 3 },
      next: { status: "crashed", lastExitCode: 3, stopReason: "old", lastError: "earlier" },
    },
    {
      name: "exit code 3 while stopping is a stop",
      state: { ...running, status: "stopping" },
      action: { type: "processExited", exitCode: 3 },
      next: { status: "stopped", lastExitCode: 3, stopReason: "old", lastError: "earlier" },
    },
    {
      name: "an unknown exit code while running is a crash",
      state: running,
      action: { type: "processExited", exitCode: null },
      next: { status: "crashed", lastExitCode: null, stopReason: "old", lastError: "earlier" },
    },
    {
      name: "a failure replaces everything",
      state: { ...running, runtime: ready },
      action: { type: "processFailed", message: "provider process is already active" },
      next: { status: "crashed", lastError: "provider process is already active" },
    },
  ])("$name", ({ state, action, next }) => {
    expect(providerStatusReducer(state, action)).toEqual(next);
  });

  it.each<{ name: string; state: ProviderStatus }>([
    { name: "the pid already held", state: { status: "starting", pid: 7 } },
    { name: "a status other than starting", state: { status: "running", pid: null } },
    { name: "an idle page", state: initialProviderStatus },
  ])("a started pid changes nothing with $name", ({ state }) => {
    expect(providerStatusReducer(state, { type: "processStarted", pid: 7 })).toBe(state);
  });
});

describe("providerStatusReducer on runtime reports", () => {
  const report = (state: ProviderStatus, snapshot: ProviderRuntimeSnapshot, pid = 7) =>
    providerStatusReducer(state, { type: "runtimeState", pid, snapshot });

  it.each<{ name: string; state: ProviderStatus; pid?: number }>([
    { name: "another agent's pid", state: running, pid: 8 },
    { name: "no pid yet", state: { status: "starting" } },
    { name: "a null pid from a snapshot", state: { status: "running", pid: null } },
  ])("ignores a report for $name", ({ state, pid }) => {
    expect(report(state, ready, pid)).toBe(state);
  });

  it.each<{
    name: string;
    state: ProviderStatus;
    snapshot: ProviderRuntimeSnapshot;
    next: ProviderStatus;
  }>([
    {
      name: "a ready runtime keeps running and clears the old error",
      state: running,
      snapshot: ready,
      next: { status: "running", pid: 7, stopReason: "old", runtime: ready },
    },
    {
      name: "a stopped runtime says stopped while the pid stays",
      state: running,
      snapshot: { status: "stopped", acceptingRequests: false, stopReason: "relay_lost" },
      next: {
        status: "stopped",
        pid: 7,
        stopReason: "relay_lost",
        runtime: { status: "stopped", acceptingRequests: false, stopReason: "relay_lost" },
      },
    },
    {
      name: "a starting runtime does not undo a stop request",
      state: { ...running, status: "stopping" },
      snapshot: { status: "booting", acceptingRequests: false, lastError: "no relay" },
      next: {
        status: "stopping",
        pid: 7,
        stopReason: "old",
        lastError: "no relay",
        runtime: { status: "booting", acceptingRequests: false, lastError: "no relay" },
      },
    },
    {
      name: "any other runtime phase means running",
      state: { status: "crashed", pid: 7 },
      snapshot: { status: "degraded", acceptingRequests: false },
      next: {
        status: "running",
        pid: 7,
        runtime: { status: "degraded", acceptingRequests: false },
      },
    },
  ])("$name", ({ state, snapshot, next }) => {
    expect(report(state, snapshot)).toEqual(next);
  });
});

describe("providerStatusReducer on polled snapshots", () => {
  it("replaces the state and keeps the previous error when the runtime has none", () => {
    const next = providerStatusReducer(running, {
      type: "processSnapshot",
      snapshot: { status: "stopped", pid: null, lastExitCode: 0, stopReason: null, runtime: ready },
    });
    expect(next).toEqual({
      status: "stopped",
      pid: null,
      lastExitCode: 0,
      stopReason: null,
      runtime: ready,
      lastError: "earlier",
    });
  });

  it("takes the runtime's error", () => {
    const next = providerStatusReducer(running, {
      type: "processSnapshot",
      snapshot: { status: "running", pid: 7, runtime: { ...ready, lastError: "capacity" } },
    });
    expect(next.lastError).toBe("capacity");
  });

  it("leaves no error when neither has one", () => {
    const next = providerStatusReducer(initialProviderStatus, {
      type: "processSnapshot",
      snapshot: { status: "idle", pid: null, lastExitCode: null, stopReason: null },
    });
    expect(next).toEqual({ status: "idle", pid: null, lastExitCode: null, stopReason: null });
  });
});

describe("providerStatusReducer keeps the state when a report repeats it", () => {
  const state: ProviderStatus = { status: "running", pid: 7, runtime: { ...ready, nodeId: "n1" } };
  // Fresh objects every time, as the bridge hands them over.
  const snapshot = (runtime: Partial<ProviderRuntimeSnapshot> = {}) => ({
    type: "processSnapshot" as const,
    snapshot: {
      status: "running" as const,
      pid: 7,
      runtime: { ...ready, nodeId: "n1", ...runtime },
    },
  });
  const report = (runtime: Partial<ProviderRuntimeSnapshot> = {}) => ({
    type: "runtimeState" as const,
    pid: 7,
    snapshot: { ...ready, nodeId: "n1", ...runtime },
  });

  it.each<{ name: string; action: ProviderStatusAction; same: boolean }>([
    { name: "a polled snapshot with the same values", action: snapshot(), same: true },
    { name: "a runtime report with the same values", action: report(), same: true },
    {
      name: "a snapshot whose runtime stops accepting",
      action: snapshot({ acceptingRequests: false }),
      same: false,
    },
    { name: "a runtime report with a new node", action: report({ nodeId: "n2" }), same: false },
    { name: "a runtime report with an error", action: report({ lastError: "busy" }), same: false },
    {
      name: "a snapshot of another agent",
      action: { type: "processSnapshot", snapshot: { status: "running", pid: 8, runtime: ready } },
      same: false,
    },
  ])("$name", ({ action, same }) => {
    const next = providerStatusReducer(state, action);
    expect(next === state).toBe(same);
    if (!same) expect(next).not.toEqual(state);
  });
});

describe("isAcceptingOrders", () => {
  it.each<{ state: ProviderStatus; waiting: boolean; accepting: boolean }>([
    { state: { status: "running", pid: 7 }, waiting: true, accepting: true },
    { state: { status: "running", pid: 7 }, waiting: false, accepting: false },
    { state: { status: "running", pid: 7, runtime: ready }, waiting: false, accepting: true },
    {
      state: { status: "running", pid: 7, runtime: { status: "ready", acceptingRequests: false } },
      waiting: true,
      accepting: false,
    },
    {
      state: {
        status: "running",
        pid: 7,
        runtime: { status: "degraded", acceptingRequests: true },
      },
      waiting: true,
      accepting: false,
    },
    { state: { status: "stopping", pid: 7, runtime: ready }, waiting: true, accepting: false },
    { state: { status: "starting" }, waiting: true, accepting: false },
  ])("$state with waiting $waiting: $accepting", ({ state, waiting, accepting }) => {
    expect(isAcceptingOrders(state, waiting)).toBe(accepting);
  });
});
