import { describe, expect, it } from "vitest";
import type { ProviderProcessEvent } from "../../bridge/records";
import { formatLocalTimestamp } from "../../logs/local-timestamp";
import { createActivityStore, millisecondStamps, type FrameScheduler } from "./activity-store";

function manualFrames() {
  const pending: (() => void)[] = [];
  const schedule: FrameScheduler = (callback) => {
    pending.push(callback);
    return () => pending.splice(pending.indexOf(callback), 1);
  };
  const paint = () => pending.splice(0).forEach((callback) => callback());
  return { schedule, pending, paint };
}

describe("the activity store publishes at most once per frame", () => {
  it("applies every change at once but tells the view only on the next frame", () => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule });
    let publications = 0;
    store.subscribe(() => (publications += 1));

    for (let step = 0; step < 1000; step += 1) {
      store.update((activity) => ({ ...activity, eventSequence: activity.eventSequence + 1 }));
    }
    expect(store.live().eventSequence).toBe(1000);
    expect(store.published().eventSequence).toBe(0);
    expect(frames.pending).toHaveLength(1);

    frames.paint();
    expect(publications).toBe(1);
    expect(store.published()).toBe(store.live());
  });

  it("folds received events before a later change, keeping the log in arrival order", () => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule, stamp: () => "stamp" });
    store.receive({ type: "log", stream: "stdout", line: "from the agent" });
    store.update((activity) => ({
      ...activity,
      logs: [...activity.logs, { id: "own", stream: "system", line: "own", receivedAt: "" }],
    }));
    store.receive({ type: "log", stream: "stderr", line: "later" });

    expect(store.live().logs.map((entry) => entry.line)).toEqual([
      "from the agent",
      "own",
      "later",
    ]);
    expect(store.live().eventSequence).toBe(2);
    frames.paint();
    expect(store.published().logs).toHaveLength(3);
  });

  it("drops a pending publication when disposed and publishes again after the next change", () => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule });
    store.update((activity) => ({ ...activity, errorBanner: "first" }));
    store.dispose();
    expect(frames.pending).toHaveLength(0);

    store.update((activity) => ({ ...activity, errorBanner: "second" }));
    frames.paint();
    expect(store.published().errorBanner).toBe("second");
  });
});

describe("process events reach the view at once, log lines with the next frame", () => {
  const running = { type: "started", pid: 7 } satisfies ProviderProcessEvent;
  const cases: { name: string; event: ProviderProcessEvent; status: string }[] = [
    { name: "started", event: running, status: "running" },
    { name: "exited", event: { type: "exited", exitCode: 0 }, status: "stopped" },
    {
      name: "runtimeState",
      event: {
        type: "runtimeState",
        pid: 7,
        snapshot: { status: "stopped", acceptingRequests: false },
      },
      status: "stopped",
    },
  ];

  it.each(cases)("$name is published without waiting for a frame", ({ event, status }) => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule, stamp: () => "stamp" });
    store.update((activity) => ({ ...activity, status: { status: "starting" } }));
    if (event.type !== "started") store.receive(running);
    frames.paint();
    let publications = 0;
    store.subscribe(() => (publications += 1));

    store.receive({ type: "log", stream: "stdout", line: "before" });
    expect(store.published().logs).toHaveLength(0);
    store.receive(event);

    expect(publications).toBe(1);
    expect(store.published().status.status).toBe(status);
    // The lines queued before it come along, in order, and no frame is left to publish.
    expect(store.published().logs.map((entry) => entry.line)).toEqual(["before"]);
    expect(frames.pending).toHaveLength(0);
  });

  it("publishes a change of the screen's own at once when it moves the status", () => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule, stamp: () => "stamp" });
    store.update((activity) => ({ ...activity, errorBanner: "" }));
    expect(frames.pending).toHaveLength(1);

    store.update((activity) => ({ ...activity, status: { status: "starting" } }));
    expect(store.published().status.status).toBe("starting");
    expect(frames.pending).toHaveLength(0);
  });

  it("leaves a log line to the next frame", () => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule, stamp: () => "stamp" });
    store.receive({ type: "log", stream: "stdout", line: "agent.start.ready" });
    expect(store.published().logs).toHaveLength(0);
    expect(frames.pending).toHaveLength(1);
    frames.paint();
    expect(store.published().logs).toHaveLength(1);
  });
});

describe("millisecond stamps", () => {
  it("formats each millisecond once and a new one afresh", () => {
    let clock = Date.UTC(2025, 0, 2, 3, 4, 5, 6);
    const stamp = millisecondStamps(() => clock);
    const first = stamp();
    expect(stamp()).toBe(first);
    expect(first).toBe(formatLocalTimestamp(new Date(clock)));
    clock += 1;
    expect(stamp()).toBe(formatLocalTimestamp(new Date(clock)));
  });
});
