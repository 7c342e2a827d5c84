import { describe, expect, it } from "vitest";
import type { ProviderProcessEvent } from "../bridge/records";
import {
  handleProviderEvent,
  handleProviderEvents,
  initialProviderActivity,
  type ProviderActivity,
} from "./provider-activity";

const downloadsPageUrl = "https://docs.example/dl";

describe("handleProviderEvents folds a burst as single events would", () => {
  it("keeps status, counters, banner, prompt and log order of a mixed burst", () => {
    const events: ProviderProcessEvent[] = [
      { type: "log", stream: "system", line: "spawned" },
      { type: "started", pid: 7 },
      { type: "log", stream: "stdout", line: "agent.start.ready" },
      { type: "log", stream: "stdout", line: 'task.accepted {"activeCount":2}' },
      { type: "runtimeState", pid: 7, snapshot: { status: "ready", acceptingRequests: true } },
      { type: "log", stream: "stderr", line: "PROVIDER_VERSION_TOO_OLD upgrade to v0.9.1" },
      ...Array.from({ length: 600 }, (_, index): ProviderProcessEvent => ({
        type: "log",
        stream: "stdout",
        line: `[lease:${index}] request started`,
      })),
      { type: "exited", exitCode: 3 },
    ];
    const received = events.map((event, index) => ({
      event,
      receivedAt: `2025-01-02T03:04:${String(index % 60).padStart(2, "0")}.000+08:00`,
    }));
    const starting: ProviderActivity = {
      ...initialProviderActivity,
      status: { status: "starting" },
    };

    const single = received.reduce(
      (activity, { event, receivedAt }) =>
        handleProviderEvent(activity, event, { receivedAt, downloadsPageUrl }),
      starting,
    );
    expect(handleProviderEvents(starting, received, downloadsPageUrl)).toEqual(single);
  });
});
