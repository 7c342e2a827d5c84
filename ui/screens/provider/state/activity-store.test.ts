import { afterEach, describe, expect, it, vi } from "vitest";
import type { ProviderProcessEvent } from "../../../bridge/records";
import { formatLocalTimestamp } from "../../../logs/local-timestamp";
import { applyProcessSnapshot, withErrorBanner, withLogsPruned } from "./activity-changes";
import {
  createActivityStore,
  LOG_PUBLISH_INTERVAL_MS,
  millisecondStamps,
  type ActivityChange,
  type FrameScheduler,
} from "./activity-store";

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

describe("log lines wait for the publication interval", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("publishes lines on the first frame once the interval since the last publication is over", () => {
    vi.useFakeTimers();
    const frames = manualFrames();
    let clock = 1000;
    const store = createActivityStore({
      scheduleFrame: frames.schedule,
      now: () => clock,
      stamp: () => "stamp",
    });
    const shownLines = () => store.published().logs.map((entry) => entry.line);
    const elapse = (ms: number) => {
      clock += ms;
      vi.advanceTimersByTime(ms);
    };

    // The first line waits for nothing but a frame.
    store.receive({ type: "log", stream: "stdout", line: "first" });
    frames.paint();
    expect(shownLines()).toEqual(["first"]);

    store.receive({ type: "log", stream: "stdout", line: "second" });
    elapse(LOG_PUBLISH_INTERVAL_MS - 1);
    frames.paint();
    expect(shownLines()).toEqual(["first"]);
    store.receive({ type: "log", stream: "stdout", line: "third" });
    elapse(1);
    expect(shownLines()).toEqual(["first"]);
    frames.paint();
    expect(shownLines()).toEqual(["first", "second", "third"]);

    // A process event does not wait, and takes the queued lines along; the next line then waits
    // a whole interval again.
    store.receive({ type: "log", stream: "stdout", line: "fourth" });
    elapse(10);
    store.receive({ type: "started", pid: 7 });
    expect(shownLines()).toEqual(["first", "second", "third", "fourth"]);
    store.receive({ type: "log", stream: "stdout", line: "fifth" });
    elapse(LOG_PUBLISH_INTERVAL_MS - 1);
    frames.paint();
    expect(shownLines()).toHaveLength(4);
    elapse(1);
    frames.paint();
    expect(shownLines().at(-1)).toBe("fifth");
  });

  it("drops a waiting publication when disposed", () => {
    vi.useFakeTimers();
    const frames = manualFrames();
    let clock = 0;
    const store = createActivityStore({ scheduleFrame: frames.schedule, now: () => clock });
    store.update((activity) => ({ ...activity, errorBanner: "first" }));
    frames.paint();
    store.update((activity) => ({ ...activity, errorBanner: "second" }));
    store.dispose();
    clock += LOG_PUBLISH_INTERVAL_MS;
    vi.advanceTimersByTime(LOG_PUBLISH_INTERVAL_MS);
    expect(frames.pending).toHaveLength(0);
    expect(store.published().errorBanner).toBe("first");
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

describe("a change that changes nothing publishes nothing", () => {
  // The snapshot poll runs every two seconds while the agent runs; each publication redraws the
  // whole screen, which a shown window pays for in CPU all day.
  const snapshot = () => ({
    status: "running" as const,
    pid: 7,
    runtime: { status: "ready" as const, acceptingRequests: true },
  });

  it.each<{ name: string; change: ActivityChange }>([
    {
      name: "a repeated snapshot",
      change: (activity) => applyProcessSnapshot(activity, snapshot()),
    },
    {
      name: "pruning that drops no line",
      change: (activity) => withLogsPruned(activity, Date.now()),
    },
    { name: "the banner already shown", change: (activity) => withErrorBanner(activity, "断开") },
  ])("$name", ({ change }) => {
    const frames = manualFrames();
    const store = createActivityStore({ scheduleFrame: frames.schedule, stamp: () => "stamp" });
    store.update((activity) => withErrorBanner(applyProcessSnapshot(activity, snapshot()), "断开"));
    store.receive({ type: "log", stream: "stdout", line: "kept" });
    frames.paint();
    let publications = 0;
    store.subscribe(() => (publications += 1));
    const before = store.live();

    store.update(change);
    frames.paint();

    expect(store.live()).toBe(before);
    expect(publications).toBe(0);
  });
});
