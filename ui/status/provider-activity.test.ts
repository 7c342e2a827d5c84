import { describe, expect, it } from "vitest";
import type { ProviderProcessEvent } from "../bridge/records";
import { capacityUnverifiedMessage } from "./log-classifiers";
import { restartsAbandonedText } from "./lending-status";
import {
  handleProviderEvent,
  initialProviderActivity,
  raiseUpgradePrompt,
  type ProviderActivity,
} from "./provider-activity";

const context = {
  receivedAt: "2025-01-02T03:04:05.006+08:00",
  downloadsPageUrl: "https://docs.example/dl",
};

/** An agent that is running, has said it is ready, and works on two tasks. */
const busy: ProviderActivity = {
  ...initialProviderActivity,
  status: { status: "running", pid: 7 },
  busyCount: 2,
  waitingForOrders: true,
  eventSequence: 10,
};

const log = (
  line: string,
  stream: "stdout" | "stderr" | "system" = "stdout",
): ProviderProcessEvent => ({
  type: "log",
  stream,
  line,
});

const apply = (activity: ProviderActivity, ...events: ProviderProcessEvent[]) =>
  events.reduce((current, event) => handleProviderEvent(current, event, context), activity);

describe("handleProviderEvent on process events", () => {
  it.each<{ name: string; event: ProviderProcessEvent; status: ProviderActivity["status"] }>([
    { name: "started", event: { type: "started", pid: 9 }, status: { status: "running", pid: 7 } },
    {
      name: "exited",
      event: { type: "exited", exitCode: 0 },
      status: { status: "stopped", lastExitCode: 0 },
    },
    {
      name: "a runtime that is not ready",
      event: {
        type: "runtimeState",
        pid: 7,
        snapshot: { status: "degraded", acceptingRequests: false },
      },
      status: {
        status: "running",
        pid: 7,
        runtime: { status: "degraded", acceptingRequests: false },
      },
    },
  ])("$name updates the status, resets the counters and logs nothing", ({ event, status }) => {
    const next = apply(busy, event);
    expect(next).toEqual({
      ...busy,
      status,
      busyCount: 0,
      waitingForOrders: false,
      eventSequence: 11,
    });
  });

  it("keeps the counters while the runtime is ready and accepting", () => {
    const snapshot = { status: "ready", acceptingRequests: true } as const;
    const next = apply(busy, { type: "runtimeState", pid: 7, snapshot });
    expect(next).toMatchObject({ busyCount: 2, waitingForOrders: true, errorBanner: "" });
    expect(next.status.runtime).toEqual(snapshot);
  });

  it("shows the runtime's error in the banner", () => {
    const snapshot = { status: "ready", acceptingRequests: true, lastError: "relay slow" } as const;
    expect(apply(busy, { type: "runtimeState", pid: 7, snapshot }).errorBanner).toBe("relay slow");
    const noError = { ...snapshot, lastError: "" };
    const quiet = { ...busy, errorBanner: "kept" };
    expect(apply(quiet, { type: "runtimeState", pid: 7, snapshot: noError }).errorBanner).toBe(
      "kept",
    );
  });

  it("moves a starting page to running on the started event", () => {
    const starting = { ...initialProviderActivity, status: { status: "starting" as const } };
    expect(apply(starting, { type: "started", pid: 9 }).status).toEqual({
      status: "running",
      pid: 9,
    });
  });
});

describe("handleProviderEvent on log lines", () => {
  it.each([
    {
      name: "a ready line",
      line: "agent.start.ready",
      from: initialProviderActivity,
      busyCount: 0,
      waiting: true,
    },
    {
      name: "a counted task start",
      line: 'task.accepted {"activeCount":0}',
      from: busy,
      busyCount: 1,
      waiting: true,
    },
    {
      name: "an uncounted task start",
      line: "[lease:x] request started",
      from: busy,
      busyCount: 3,
      waiting: true,
    },
    {
      name: "a counted settlement",
      line: 'task.settled {"remainingActive":2}',
      from: { ...busy, busyCount: 5 },
      busyCount: 2,
      waiting: true,
    },
    {
      name: "an uncounted settlement",
      line: "task.settled",
      from: busy,
      busyCount: 1,
      waiting: true,
    },
    {
      name: "a settlement with nothing open",
      line: "task.settled",
      from: initialProviderActivity,
      busyCount: 0,
      waiting: false,
    },
    {
      name: "a start line with JSON that does not parse",
      line: "task.accepted {activeCount: 4}",
      from: busy,
      busyCount: 3,
      waiting: true,
    },
    { name: "a disconnect", line: "relay disconnected", from: busy, busyCount: 0, waiting: false },
    {
      name: "a task start on a disconnect line",
      line: "task.accepted relay disconnected",
      from: busy,
      busyCount: 0,
      waiting: false,
    },
    {
      name: "a ready line and a task on one line",
      line: "agent status: ready task.accepted",
      from: initialProviderActivity,
      busyCount: 1,
      waiting: true,
    },
    { name: "an ordinary line", line: "heartbeat ok", from: busy, busyCount: 2, waiting: true },
  ])("$name gives busy $busyCount, waiting $waiting", ({ line, from, busyCount, waiting }) => {
    const next = apply(from, log(line));
    expect(next.busyCount).toBe(busyCount);
    expect(next.waitingForOrders).toBe(waiting);
    expect(next.eventSequence).toBe(from.eventSequence + 1);
  });

  it("shows a capacity rejection without touching the task count", () => {
    const next = apply(busy, log("CONTEXT_CAPACITY_UNVERIFIED", "stderr"));
    expect(next).toMatchObject({
      errorBanner: capacityUnverifiedMessage,
      waitingForOrders: false,
      busyCount: 2,
    });
    expect(next.status).toBe(busy.status);
  });

  it("raises the upgrade prompt and fails the status on a version-too-old line", () => {
    const next = apply(busy, log("PROVIDER_VERSION_TOO_OLD upgrade to v0.9.1", "stderr"));
    const message = "当前版本过低，请升级到 0.9.1 以上再连接。";
    expect(next.upgradePrompt).toEqual({
      message,
      minimumVersion: "0.9.1",
      downloadUrl: "https://docs.example/dl",
      source: "provider-log",
    });
    expect(next).toMatchObject({ errorBanner: message, busyCount: 0, waitingForOrders: false });
    expect(next.status).toEqual({ status: "crashed", lastError: message });
  });

  it("raises the prompt without a version when the line names none", () => {
    const next = apply(busy, log("PROVIDER_VERSION_TOO_OLD"));
    expect(next.upgradePrompt).toEqual({
      message: "当前版本过低，请升级后再连接。",
      downloadUrl: "https://docs.example/dl",
      source: "provider-log",
    });
  });

  it("logs every line, whatever case applied, with its stream and stamp", () => {
    const lines: [string, "stdout" | "stderr" | "system"][] = [
      ["CONTEXT_CAPACITY_UNVERIFIED", "stderr"],
      ["PROVIDER_VERSION_TOO_OLD", "stderr"],
      ["relay disconnected", "stdout"],
      ["agent.start.ready", "stdout"],
      ["native notice", "system"],
    ];
    const next = apply(
      initialProviderActivity,
      ...lines.map(([line, stream]) => log(line, stream)),
    );
    expect(next.logs.map(({ line, stream, receivedAt }) => [line, stream, receivedAt])).toEqual(
      lines.map(([line, stream]) => [line, stream, context.receivedAt]),
    );
  });

  it("follows an agent through start, readiness, a task and its end", () => {
    const starting = { ...initialProviderActivity, status: { status: "starting" as const } };
    const next = apply(
      starting,
      { type: "started", pid: 9 },
      log("agent.start.ready"),
      log('task.accepted {"activeCount":1}'),
    );
    expect(next).toMatchObject({ busyCount: 1, waitingForOrders: true, eventSequence: 3 });
    const settled = apply(next, log('task.settled {"remainingActive":0}'), {
      type: "exited",
      exitCode: 0,
    });
    expect(settled).toMatchObject({
      busyCount: 0,
      waitingForOrders: false,
      status: { status: "stopped" },
    });
    expect(settled.logs).toHaveLength(3);
  });
});

describe("raiseUpgradePrompt", () => {
  const prompt = { message: "m", downloadUrl: "https://dl", source: "start" as const };

  it("blocks with the prompt and resets the counters, failing the status only when asked", () => {
    const raised = raiseUpgradePrompt(busy, prompt, false);
    expect(raised).toEqual({
      ...busy,
      upgradePrompt: prompt,
      errorBanner: "m",
      busyCount: 0,
      waitingForOrders: false,
    });
    expect(raiseUpgradePrompt(busy, prompt, true).status).toEqual({
      status: "crashed",
      lastError: "m",
    });
  });
});

describe("handleProviderEvent on the native side's give-up line", () => {
  it.each([
    { stream: "system", banner: restartsAbandonedText },
    // The agent printing the same words is not the native side giving up.
    { stream: "stdout", banner: "" },
  ] as const)("from $stream sets the banner to '$banner'", ({ stream, banner }) => {
    const next = apply(initialProviderActivity, {
      type: "log",
      stream,
      line: restartsAbandonedText,
    });
    expect(next.errorBanner).toBe(banner);
    expect(next.logs.at(-1)?.line).toBe(restartsAbandonedText);
  });
});
